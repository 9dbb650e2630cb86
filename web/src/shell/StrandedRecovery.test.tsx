import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { setBridgeForTests } from "../host";
import { FakeBridge } from "../host/fakeBridge";
import { StrandedRecovery } from "./StrandedRecovery";

const RESTART = "plugin:process|restart";

describe("StrandedRecovery", () => {
  it.each([
    { button: "Starta om Dariv", sentinel: "answers", calls: [RESTART] },
    { button: "Jag har inga konton längre, fortsätt ändå", sentinel: "answers", calls: ["db_set_account_sentinel", RESTART] },
    { button: "Jag har inga konton längre, fortsätt ändå", sentinel: "fails", calls: ["db_set_account_sentinel", RESTART] },
  ])("'$button' restarts (sentinel write $sentinel)", async ({ button, sentinel, calls }) => {
    const fake = new FakeBridge().handle(RESTART, () => new Promise(() => undefined));
    if (sentinel === "fails") fake.handle("db_set_account_sentinel", () => Promise.reject("disk full"));
    setBridgeForTests(fake);
    render(<StrandedRecovery />);

    fireEvent.click(screen.getByRole("button", { name: button }));

    await waitFor(() => expect(fake.calls.map((c) => c.name)).toEqual(calls));
    if (calls[0] === "db_set_account_sentinel") expect(fake.calls[0]?.args).toEqual({ count: 0 });
    // Busy until the process goes away: both buttons are disabled and the first says so.
    const restarting = screen.getByRole("button", { name: "Startar om..." }) as HTMLButtonElement;
    expect(restarting.disabled).toBe(true);
    expect((screen.getByRole("button", { name: "Jag har inga konton längre, fortsätt ändå" }) as HTMLButtonElement).disabled).toBe(
      true,
    );
  });

  it("logs a failed restart and lets the user try again", async () => {
    const fake = new FakeBridge().handle(RESTART, () => Promise.reject("not permitted"));
    setBridgeForTests(fake);
    const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
    render(<StrandedRecovery />);

    fireEvent.click(screen.getByRole("button", { name: "Starta om Dariv" }));

    await waitFor(() => expect(error).toHaveBeenCalledWith("[StrandedRecovery] relaunch failed:", "not permitted"));
    const again = await screen.findByRole("button", { name: "Starta om Dariv" });
    expect((again as HTMLButtonElement).disabled).toBe(false);
  });
});
