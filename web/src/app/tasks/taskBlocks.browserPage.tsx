/**
 * A page for the task building blocks' browser tests: the controls, both people pickers, the
 * comments and history, the attachments row and the repeat dialog on the window's style sheet,
 * driven through `window.taskBlocksPage`.
 */
import { flushSync } from "react-dom";
import "../frame/styles";
import { mountMainWindowRoot } from "../../testing/mainWindowRoot";
import { rowToTeamTask } from "../../services/cloud/teamTasks";
import { TaskAttachmentRow } from "./TaskAttachmentsTab";
import { TaskCommentComposer, TaskCommentList, TaskHistoryList } from "./TaskComments";
import { TaskCcPicker, TaskOwnerPicker } from "./TaskPeoplePickers";
import { TaskRecurrenceDialog } from "./TaskRecurrenceDialog";
import {
  DoneToggle,
  MemberAvatar,
  MonthDatePicker,
  PRIORITY_COLOURS,
  TaskChip,
  TaskFieldButton,
  TaskFieldRow,
  TaskPopover,
  TaskSectionHeading,
  TaskTitleEditor,
  type TaskPerson,
} from "./taskControls";

export type Shown = "controls" | "owner" | "cc" | "comments" | "dialog";

declare global {
  interface Window {
    taskBlocksPage: { show(what: Shown, dark: boolean): void };
  }
}

const ME = "u-me";
const PEOPLE: TaskPerson[] = [
  { userId: ME, email: "maja@example.org", displayName: "Maja Holm" },
  { userId: "u-ann", email: "ann.lind@example.org", displayName: "Ann Lind" },
  { userId: "u-bo", email: null, displayName: "Bo Ek" },
  { userId: "u-cy", email: "cy@example.org", displayName: null },
];
const TASK = rowToTeamTask({ id: "t-1", title: "Send the offer to the customer", priority: "high", team_id: "team-1", assignee_user_id: "u-ann", due_date: "2026-06-12" });
const DISCUSSION = {
  comments: [
    { id: "c1", authorUserId: "u-ann", authorName: "Ann Lind", authorEmail: null, body: "Thanks @bo, the draft is in the folder.", createdAt: "2026-06-10T08:00:00Z", editedAt: "2026-06-10T08:30:00Z" },
    { id: "c2", authorUserId: ME, authorName: null, authorEmail: null, body: "I will read it today.", createdAt: "2026-06-10T09:00:00Z", editedAt: null },
  ],
  pending: [{ id: "p1", taskId: "t-1", body: "Sent from the train", createdAt: "2026-06-10T10:00:00Z", authorUserId: ME }],
  reload: () => undefined,
};
const HISTORY = [
  { id: "a1", actorUserId: "u-ann", actorName: "Ann Lind", kind: "created", detail: null, createdAt: "2026-06-09T08:00:00Z" },
  { id: "a2", actorUserId: "u-cy", actorName: null, kind: "attached", detail: "offer.pdf", createdAt: "2026-06-09T09:00:00Z" },
];
const noop = () => undefined;

function Blocks({ shown }: { shown: Shown }) {
  return (
    <div style={{ padding: 24, width: 520, fontFamily: "var(--v2-font)" }}>
      <TaskTitleEditor task={TASK} />
      <TaskSectionHeading label="Details" right={<TaskChip tone="tag">sales</TaskChip>} />
      <TaskFieldRow label="Owner">
        <TaskFieldButton onClick={noop}>
          <MemberAvatar userId="u-ann" members={PEOPLE} size={20} /> Ann Lind
        </TaskFieldButton>
        {shown === "owner" && <TaskOwnerPicker task={TASK} members={PEOPLE} teams={[{ id: "team-1", name: "Sales", ownerUserId: ME, role: "owner" }]} people={PEOPLE} suggestAccountId={null} onClose={noop} />}
      </TaskFieldRow>
      <TaskFieldRow label="CC">
        <TaskFieldButton onClick={noop} muted>
          + Add CC
        </TaskFieldButton>
        {shown === "cc" && <TaskCcPicker task={TASK} people={PEOPLE} suggestAccountId={null} onClose={noop} />}
      </TaskFieldRow>
      <TaskFieldRow label="Due">
        <TaskFieldButton onClick={noop}>
          <TaskChip tone="late">Yesterday</TaskChip>
        </TaskFieldButton>
        {shown === "controls" && (
          <TaskPopover width={248} maxHeight={520}>
            <MonthDatePicker value="2026-06-12" locale="en" onSelect={noop} />
          </TaskPopover>
        )}
      </TaskFieldRow>
      <div id="toggles" style={{ display: "flex", gap: 8, alignItems: "center", marginTop: 240 }}>
        <DoneToggle done={false} onToggle={noop} />
        <DoneToggle done onToggle={noop} />
        <TaskChip tone="today">Today</TaskChip>
        <span style={{ color: PRIORITY_COLOURS.high }}>!!</span>
        <MemberAvatar userId={null} members={PEOPLE} />
        <MemberAvatar userId="u-bo" members={PEOPLE} />
      </div>
      {shown === "comments" && (
        <div id="comments">
          <TaskCommentList discussion={DISCUSSION} people={PEOPLE} myId={ME} locale="en" />
          <TaskHistoryList history={HISTORY} people={PEOPLE} myId={ME} locale="en" />
          <TaskAttachmentRow attachment={{ id: "f1", taskId: "t-1", filename: "offer.pdf", size: 20480, uploadedByUserId: null, createdAt: "", uploaderName: null }} onOpen={noop} onRemove={noop} />
          <TaskCommentComposer taskId="t-1" people={PEOPLE} myId={ME} onPosted={noop} />
        </div>
      )}
      {shown === "dialog" && <TaskRecurrenceDialog rule="FREQ=WEEKLY;BYDAY=MO,TH;COUNT=5" anchorDate="2026-06-11" locale="en" onSave={noop} onClose={noop} />}
    </div>
  );
}

const root = mountMainWindowRoot();
window.taskBlocksPage = {
  show: (what, dark) => {
    root.setDark(dark);
    flushSync(() => root.root.render(<Blocks key={what} shown={what} />));
  },
};
