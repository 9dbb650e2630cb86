/**
 * A page for the task list's browser cases: the tasks section as the frame mounts it, its data on
 * the test's host (`window.__host`).
 */
import { flushSync } from "react-dom";
import { activateCatalogue, CatalogueProvider } from "../../locales";
import { useCloudUserStore } from "../../stores/cloudUserStore";
import { mountMainWindowRoot, WHOLE_WINDOW } from "../../testing/mainWindowRoot";
import { routeHostCallsToTest } from "../../testing/testHostPage";
import "../frame/styles";
import { TaskListView } from "./TaskListView";

declare global {
  interface Window {
    taskListPage: typeof taskListPage;
  }
}

routeHostCallsToTest();
activateCatalogue("en");

const { root, setDark } = mountMainWindowRoot(WHOLE_WINDOW);
const noop = () => undefined;

const taskListPage = {
  /** A new visit of the section as user `me`, in the dark palette or the light one. */
  mount(me: string, dark = false) {
    setDark(dark);
    useCloudUserStore.setState({ user: { id: me, email: "me@example.org" }, loading: false });
    flushSync(() => root.render(null));
    flushSync(() =>
      root.render(
        <CatalogueProvider>
          <div style={{ position: "absolute", inset: 0, display: "flex", flexDirection: "column" }}>
            <TaskListView onOpenThread={noop} myAccountIds={[]} />
          </div>
        </CatalogueProvider>,
      ),
    );
  },
};

window.taskListPage = taskListPage;
