// The PDF library's worker is the kit's; tests of the files view bundle it from here.
import "../../kit/files/pdfWorker";
