// The gift catalogue of one region, asked of the engine while the
// interactions page is shown. Only the newest request may change what is
// shown: a slow answer for a region the user already left is dropped.
import { useCallback, useEffect, useRef, useState } from "react";
import { engineRequest } from "../../../app/bridge";
import { errorText } from "../import/import-state";
import type { CatalogGift, GiftCatalog } from "../types";

export interface GiftCatalogState {
  catalog: GiftCatalog | null;
  /** The catalogue's gifts when it belongs to the model's region, else none. */
  gifts: CatalogGift[];
  loading: boolean;
  error: string;
  load(region: string, refresh: boolean): void;
}

const NO_GIFTS: CatalogGift[] = [];

function asCatalog(reply: unknown, region: string): GiftCatalog {
  const value = (reply && typeof reply === "object" ? reply : {}) as Partial<GiftCatalog>;
  return {
    region: typeof value.region === "string" ? value.region : region,
    gifts: Array.isArray(value.gifts) ? value.gifts : [],
    stale: value.stale === true,
    cached: value.cached === true,
    ...(typeof value.message === "string" && value.message !== "" ? { message: value.message } : {}),
  };
}

export function useGiftCatalog({ visible, desktop, region }: { visible: boolean; desktop: boolean; region: string }): GiftCatalogState {
  const [catalog, setCatalog] = useState<GiftCatalog | null>(null);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState("");
  const requested = useRef("");
  const counter = useRef(0);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const load = useCallback(
    (code: string, refresh: boolean) => {
      if (!desktop || !code) return;
      counter.current += 1;
      const ticket = counter.current;
      requested.current = code;
      setCatalog((kept) => (kept?.region === code ? kept : null));
      setError("");
      setLoading(true);
      const current = () => ticket === counter.current && mounted.current;
      engineRequest({ operation: "gift_catalog", data: { region: code, refresh } }).then(
        (reply) => {
          if (!current()) return;
          setCatalog(asCatalog(reply, code));
          setLoading(false);
        },
        (failure) => {
          if (!current()) return;
          setError(errorText(failure));
          setLoading(false);
        },
      );
    },
    [desktop],
  );

  useEffect(() => {
    if (!visible) {
      // Forgotten while hidden, so the next visit asks again.
      requested.current = "";
      return;
    }
    if (region && region !== requested.current) load(region, false);
  }, [visible, region, load]);

  const gifts = catalog && catalog.region === region ? catalog.gifts : NO_GIFTS;
  return { catalog, gifts, loading, error, load };
}
