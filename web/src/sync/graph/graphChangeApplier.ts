/**
 * PLACEHOLDER for applying one Microsoft 365 change pushed by the cloud service. Until the Graph
 * delta and repair code lands, a push changes nothing here and the next delta sync picks the change up.
 */
export interface GraphChangeFrame {
  accountId: string;
  changeType: "created" | "updated" | "deleted";
  resource: { id: string; isRead?: boolean; flag?: { flagStatus?: string } | null; lastModifiedDateTime?: string };
  observedAt?: string;
}

export interface GraphChangeResult {
  applied: boolean;
  reason: string;
}

export async function applyGraphChange(frame: GraphChangeFrame): Promise<GraphChangeResult> {
  void frame;
  return { applied: false, reason: "not built" };
}
