import { describe, expect, it } from "vitest";
import { AMOUNT_NOT_INTEGER, AMOUNT_OUT_OF_RANGE, BALANCE_TOO_LARGE, checkAmount, formatCount, readBigInt } from "./numbers";

const NARROW = "\u202f"; // French groups digits with a narrow no-break space

describe("big numbers", () => {
  it.each([
    ["9007199254741035", 9007199254741035n],
    ["-12", -12n],
    [42, 42n],
    [2 ** 53 + 2, null], // beyond the safe range: may already be rounded
    [1.5, null],
    ["12 000", null],
    ["1e3", null],
    ["", null],
    [null, null],
    [true, null],
  ])("reads %j as %s", (value, expected) => {
    expect(readBigInt(value)).toBe(expected);
  });

  it.each([
    ["9007199254741035", "fr", `9${NARROW}007${NARROW}199${NARROW}254${NARROW}741${NARROW}035`],
    ["9007199254741035", "en", "9,007,199,254,741,035"],
    ["9223372036854775807", "en", "9,223,372,036,854,775,807"],
    [0, "fr", "0"],
    ["n/a", "fr", "n/a"],
    [null, "en", ""],
  ])("formats %j in %s as %s", (value, language, expected) => {
    expect(formatCount(value, language)).toBe(expected);
  });
});

describe("amount check", () => {
  it.each([
    // balance, typed, outcome
    ["9007199254741035", "10", { ok: true, amount: "10", newBalance: "9007199254741045" }],
    ["0", " 0042 ", { ok: true, amount: "42", newBalance: "42" }],
    [12, "9223372036854775795", { ok: true, amount: "9223372036854775795", newBalance: "9223372036854775807" }],
    ["oops", "5", { ok: true, amount: "5", newBalance: null }],
    ["0", "0", { ok: false, error: AMOUNT_OUT_OF_RANGE }],
    ["0", "9223372036854775808", { ok: false, error: AMOUNT_OUT_OF_RANGE }],
    ["0", "-5", { ok: false, error: AMOUNT_NOT_INTEGER }],
    ["0", "2.5", { ok: false, error: AMOUNT_NOT_INTEGER }],
    ["0", "1e3", { ok: false, error: AMOUNT_NOT_INTEGER }],
    ["0", "1 000", { ok: false, error: AMOUNT_NOT_INTEGER }],
    ["0", "cent", { ok: false, error: AMOUNT_NOT_INTEGER }],
    ["0", "", { ok: false, error: AMOUNT_NOT_INTEGER }],
    ["0", "12345678901234567890", { ok: false, error: AMOUNT_NOT_INTEGER }],
    ["9223372036854775800", "8", { ok: false, error: BALANCE_TOO_LARGE }],
  ])("balance %j, amount %j", (balance, typed, expected) => {
    expect(checkAmount(balance, typed)).toEqual(expected);
  });
});
