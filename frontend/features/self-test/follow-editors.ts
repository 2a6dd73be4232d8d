// The follow editors' own exercises, played inside their windows. The editor
// windows do not exist in this build yet: until they do, the follows page's
// scenario fails at once with its "not built" text instead of waiting for
// windows that never report.
export const followEditorsBuilt = false;

export async function exerciseFollowEditor(): Promise<never> {
  throw new Error("Scenario not built: exerciseFollowEditor");
}

export async function exerciseFollowAlertEditor(): Promise<never> {
  throw new Error("Scenario not built: exerciseFollowAlertEditor");
}
