/** The help page: a few short topics; an unknown topic shows the first. */
import { useNavigate, useParams } from "@tanstack/react-router";
import { PageRoot, PageSections } from "./pageRoot";

interface HelpTopic {
  id: string;
  title: string;
  paragraphs: string[];
}

export const HELP_TOPICS: readonly HelpTopic[] = [
  {
    id: "getting-started",
    title: "Getting started",
    paragraphs: [
      "Dariv keeps your mail on this computer. Add an account from the account switcher at the top of the sidebar; the first sync brings in your recent mail, and later syncs keep it current.",
      "Everything you do works offline. Changes made without a connection wait in a queue and reach the server when you are back online; the sidebar shows how many are still waiting.",
    ],
  },
  {
    id: "keyboard-shortcuts",
    title: "Keyboard shortcuts",
    paragraphs: [
      "Press c to write a new message. With a conversation open, r replies, a replies to everyone and f forwards. v moves the selected conversations to a folder, and t turns the open conversation into a task.",
      "Escape closes an open menu first, then the composer. You can change any key in the setting for custom shortcuts.",
    ],
  },
  {
    id: "labels",
    title: "Labels and smart folders",
    paragraphs: [
      "Labels group conversations the way you choose. Create one with the plus beside Labels in the sidebar, give it a colour, and drag conversations onto it.",
      "A smart folder is a saved search: it always shows the mail that matches its query, such as is:unread from:boss.",
    ],
  },
  {
    id: "privacy",
    title: "Privacy",
    paragraphs: [
      "Remote images in mail can tell the sender when you read a message. Dariv blocks them until you allow a sender; the setting lives under General in Settings.",
    ],
  },
];

export const helpTopicOf = (id: string | undefined) => HELP_TOPICS.find((t) => t.id === id) ?? HELP_TOPICS[0]!;

export function HelpPage() {
  const params: { topic?: string } = useParams({ strict: false });
  const navigate = useNavigate();
  const topic = helpTopicOf(params.topic);
  return (
    <PageRoot name="HelpPage">
      <div className="flex h-full min-h-0">
        <PageSections
          title="Help"
          label="Help topics"
          items={HELP_TOPICS}
          current={topic.id}
          onChoose={(id) => void navigate({ to: "/help/$topic", params: { topic: id } })}
        />
        <article className="flex-1 min-w-0 overflow-y-auto p-6 max-w-2xl" data-help-topic={topic.id}>
          <h2 className="text-lg font-semibold mb-3">{topic.title}</h2>
          {topic.paragraphs.map((p) => (
            <p key={p} className="text-sm text-text-secondary leading-relaxed mb-3">
              {p}
            </p>
          ))}
        </article>
      </div>
    </PageRoot>
  );
}
