// The reading pane's reply slot: the quick reply lives with the other composers.
export { QuickReply, type QuickReplyHandle, type QuickReplyProps } from "../compose/QuickReply";
