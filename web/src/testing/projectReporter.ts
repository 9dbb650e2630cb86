/**
 * Writes beside vitest's JSON report which project ran each file, with the workers each project
 * would have on two cores: the JSON report names neither, and scripts/test-cost plays the run out
 * on two cores from them.
 */
import fs from "node:fs";
import type { Reporter, TestModule } from "vitest/node";
import { testWorkers } from "./testProjects";

export const PROJECTS_FILE = ".vitest-projects.json";

export default class ProjectReporter implements Reporter {
  onTestRunEnd(modules: ReadonlyArray<TestModule>): void {
    const files: Record<string, string> = {};
    for (const m of modules) files[m.moduleId] = m.project.name;
    fs.writeFileSync(PROJECTS_FILE, `${JSON.stringify({ twoCoreWorkers: testWorkers(2), files }, null, 1)}\n`);
  }
}
