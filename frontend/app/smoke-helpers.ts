// The self-test helpers live with the runner; older roads import them from here.
export * from "../features/self-test/helpers";
