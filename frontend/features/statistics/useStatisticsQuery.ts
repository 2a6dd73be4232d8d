// The statistics page's query: turns the period, dates and selected live into
// a window, asks the engine, and keeps the reply only when it still answers
// the current selection. Every query and every change of selection takes the
// next request number, so a late reply never overwrites a newer one.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { engineRequest } from "../../app/bridge";
import { formatLocalDate } from "../../app/dates";
import { failureText } from "../../app/studio/useStudioModel";
import {
  periodRange,
  queryWindow,
  StatisticsRuleError,
  type QueryWindow,
  type SessionRecord,
  type StatisticsPeriod,
  type StatisticsReply,
} from "./model";

export const REFRESH_INTERVAL_MS = 15_000;

interface KeptReply {
  key: string;
  reply: StatisticsReply;
}

function defaultDates(): { from: string; to: string } {
  const today = new Date();
  const first = new Date(today.getFullYear(), today.getMonth(), today.getDate() - 29);
  return { from: formatLocalDate(first), to: formatLocalDate(today) };
}

function selectionKey(period: string, from: string, to: string, session: SessionRecord | null): string {
  return JSON.stringify([period, from, to, session?.id ?? null]);
}

export function useStatisticsQuery(desktop: boolean, initialPeriod: StatisticsPeriod = "30") {
  const [period, setPeriodState] = useState<StatisticsPeriod>(initialPeriod);
  const [dates, setDates] = useState(defaultDates);
  const [session, setSession] = useState<SessionRecord | null>(null);
  const [kept, setKept] = useState<KeptReply | null>(null);
  const [loading, setLoading] = useState(false);
  const [requestError, setRequestError] = useState("");
  const [revision, setRevision] = useState(0);
  const requestNumber = useRef(0);
  const shown = useRef(true);

  useEffect(() => {
    shown.current = true;
    return () => {
      shown.current = false;
      requestNumber.current += 1;
    };
  }, []);

  useEffect(() => {
    if (!desktop) return;
    const timer = window.setInterval(() => setRevision((value) => value + 1), REFRESH_INTERVAL_MS);
    return () => window.clearInterval(timer);
  }, [desktop]);

  const key = selectionKey(period, dates.from, dates.to, session);

  // `revision` is read so that a refresh recomputes the window with a new "now".
  const computed = useMemo((): { window: QueryWindow | null; ruleError: string } => {
    void revision;
    const now = new Date();
    try {
      return { window: queryWindow(periodRange(period, dates.from, dates.to, now), session, now), ruleError: "" };
    } catch (failure) {
      if (failure instanceof StatisticsRuleError) return { window: null, ruleError: failure.message };
      throw failure;
    }
  }, [period, dates, session, revision]);
  const queryWindowValue = computed.window;

  useEffect(() => {
    const number = ++requestNumber.current;
    const current = () => number === requestNumber.current && shown.current;
    if (!desktop || !queryWindowValue) {
      setLoading(false);
      return;
    }
    setLoading(true);
    setRequestError("");
    const data: Record<string, unknown> = { action: "query" };
    if (session) data.session_id = session.id;
    data.start = queryWindowValue.start;
    data.end = queryWindowValue.end;
    data.boundaries = queryWindowValue.boundaries;
    engineRequest<StatisticsReply>({ operation: "statistics", data })
      .then((reply) => {
        if (!current()) return;
        setKept({ key, reply });
        const newer = session && Array.isArray(reply?.sessions) ? reply.sessions.find((entry) => entry.id === session.id) : undefined;
        // A live that stopped (or whose end moved) replaces the selection, which asks again with its new end.
        if (newer && session && (newer.status !== session.status || newer.ended !== session.ended)) setSession(newer);
      })
      .catch((failure: unknown) => {
        if (current()) setRequestError(failureText(failure));
      })
      .finally(() => {
        if (current()) setLoading(false);
      });
  }, [desktop, queryWindowValue, session, key]);

  const invalidate = () => {
    requestNumber.current += 1;
  };

  const changePeriod = useCallback(
    (next: StatisticsPeriod) => {
      if (next === period && !session) return;
      invalidate();
      setPeriodState(next);
      setSession(null);
    },
    [period, session],
  );

  const changeDate = useCallback((which: "from" | "to", value: string) => {
    invalidate();
    setDates((current) => ({ ...current, [which]: value }));
    setSession(null);
  }, []);

  const selectSession = useCallback((next: SessionRecord | null) => {
    invalidate();
    setSession(next);
  }, []);

  const refresh = useCallback(() => setRevision((value) => value + 1), []);

  const data =
    kept && kept.key === key && queryWindowValue && kept.reply?.source === "real" ? kept.reply : null;

  return {
    period,
    from: dates.from,
    to: dates.to,
    session,
    data,
    hasData: data !== null && (data.totals?.lives ?? 0) > 0,
    loading,
    error: computed.ruleError || requestError,
    changePeriod,
    changeDate,
    selectSession,
    refresh,
  };
}
