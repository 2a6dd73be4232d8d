// @vitest-environment jsdom
// A page that throws while rendering leaves its neighbours on screen and says
// what went wrong; "Réessayer" renders it again.
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { PageBoundary } from "./PageBoundary";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: HTMLDivElement;
let root: Root;
let broken = true;

function Fragile() {
  if (broken) throw new Error("points[7] is undefined");
  return <p data-testid="fragile">ok</p>;
}

function Window({ hidden = false }: { hidden?: boolean }) {
  return (
    <>
      <nav data-testid="sidebar">menu</nav>
      <PageBoundary hidden={hidden}>
        <Fragile />
      </PageBoundary>
      <PageBoundary>
        <p data-testid="other">other page</p>
      </PageBoundary>
    </>
  );
}

beforeEach(() => {
  broken = true;
  vi.spyOn(console, "error").mockImplementation(() => {});
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
});

afterEach(() => {
  act(() => root.unmount());
  host.remove();
  vi.restoreAllMocks();
});

const find = (id: string) => host.querySelector<HTMLElement>(`[data-testid="${id}"]`);

describe("page boundary", () => {
  it("keeps the rest of the window, explains the failure and renders again on demand", () => {
    act(() => root.render(<Window />));
    expect(find("sidebar")?.textContent).toBe("menu");
    expect(find("other")?.textContent).toBe("other page");
    const failure = find("page-failure")!;
    expect(failure.hidden).toBe(false);
    expect(failure.querySelector('[role="alert"]')?.textContent).toContain("cannot be shown");
    expect(failure.textContent).toContain("points[7] is undefined");

    broken = false;
    act(() => failure.querySelector("button")!.click());
    expect(find("page-failure")).toBeNull();
    expect(find("fragile")?.textContent).toBe("ok");
  });

  it("hides the notice of a page that is not shown", () => {
    act(() => root.render(<Window hidden />));
    expect(find("page-failure")?.hidden).toBe(true);
    expect(find("sidebar")).not.toBeNull();
  });
});
