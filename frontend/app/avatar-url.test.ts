import { describe, expect, it } from "vitest";
import { trustedAvatarUrl } from "./avatar-url";

describe("trustedAvatarUrl", () => {
  it.each([
    ["https://p16-sign.tiktokcdn.com/avatar.jpeg?x=1", "https://p16-sign.tiktokcdn.com/avatar.jpeg?x=1"],
    ["https://tiktokcdn-eu.com/a.png", "https://tiktokcdn-eu.com/a.png"],
    ["https://a.b.tiktokcdn-us.com/a.png", "https://a.b.tiktokcdn-us.com/a.png"],
    ["https://x.ibytedtos.com/a", "https://x.ibytedtos.com/a"],
    ["https://X.IBYTEIMG.COM/a b".replace(" ", "%20"), "https://x.ibyteimg.com/a%20b"],
    ["https://p16.tiktokcdn.com:443/a.jpg", "https://p16.tiktokcdn.com/a.jpg"],
  ])("keeps %s", (value, expected) => {
    expect(trustedAvatarUrl(value)).toBe(expected);
  });

  it.each([
    ["a port", "https://p16.tiktokcdn.com:8443/a.jpg"],
    ["plain http", "http://p16.tiktokcdn.com/a.jpg"],
    ["a user name", "https://user@p16.tiktokcdn.com/a.jpg"],
    ["a password", "https://:pw@p16.tiktokcdn.com/a.jpg"],
    ["a fragment", "https://p16.tiktokcdn.com/a.jpg#top"],
    ["an empty fragment", "https://p16.tiktokcdn.com/a.jpg#"],
    ["a CDN name in the middle", "https://tiktokcdn.com.example.org/a.jpg"],
    ["a look-alike host", "https://eviltiktokcdn.com/a.jpg"],
    ["a trailing dot", "https://p16.tiktokcdn.com./a.jpg"],
    ["white space", "https://p16.tiktokcdn.com/a .jpg"],
    ["a control character", "https://p16.tiktokcdn.com/a\u0001.jpg"],
    ["no URL", "avatar.jpg"],
    ["over 4,096 characters", `https://p16.tiktokcdn.com/${"a".repeat(4080)}`],
    ["not a string", 42],
    ["nothing", null],
  ])("refuses %s", (_name, value) => {
    expect(trustedAvatarUrl(value)).toBe("");
  });

  it("accepts exactly 4,096 characters", () => {
    const base = "https://p16.tiktokcdn.com/";
    const value = base + "a".repeat(4096 - base.length);
    expect(trustedAvatarUrl(value)).toBe(value);
  });
});
