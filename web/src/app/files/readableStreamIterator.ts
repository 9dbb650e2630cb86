// The polyfill lives with the kit, whose PDF preview needs it as well.
import "../../kit/files/readableStreamIterator";
