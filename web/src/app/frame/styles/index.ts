// The main window's style sheet, in cascade order: tokens first, then the base rules, then the
// component families. Import this module once, from the frame; dialogs shown over the window rely on
// it being loaded.
import "./tokens.css";
import "./base.css";
import "./controls.css";
import "./chrome.css";
import "./list.css";
import "./reading.css";
import "./mailBody.css";
import "./writing.css";
import "./quickReply.css";
import "./editor.css";
import "./composerControls.css";
import "./composerAi.css";
import "./composerDrop.css";
import "./replyForward.css";
import "./composeWindow.css";
import "./menus.css";
import "./imageMenu.css";
import "./invitations.css";
import "./pickers.css";
import "./toasts.css";
import "./debugPanel.css";
import "./settings.css";
import "./dialogs.css";
import "./tasks.css";
import "./taskList.css";
import "./files.css";
import "./calendar.css";

export { STACKING, stackingProperty, type StackingLevel } from "./stacking";
