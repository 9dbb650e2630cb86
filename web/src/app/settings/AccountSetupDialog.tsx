export { AccountSetupDialog, type AccountSetupDialogProps } from "../../kit/accounts/AddAccountDialog";
