// The editor of one action of the profile. Every change goes back to the page
// as a patch or a whole new row (the page saves it automatically); the editor
// itself only asks before removing a sound or a gift of a native trigger.
import { useEffect, useId, useRef, useState, type KeyboardEvent } from "react";
import { Gamepad2, Plus, RotateCcw, Timer, Trash2, X } from "lucide-react";
import { translate, useLanguage } from "../../../app/i18n/language";
import { useConfirmation } from "../../../app/ui/confirmation";
import {
  EVENT_LABELS,
  EVENT_TYPES,
  LIMITS,
  NATIVE_EVENT_LABELS,
  allowedOptions,
  changeNativeTrigger,
  isAddedNativeAction,
  isNativeRow,
  isWebhookUrl,
  nativeRowEvents,
  newWebhook,
  normalizeGiftName,
  patchRowOverlay,
  restoreGameDefaults,
  rowCatalogGift,
  rowConfirmName,
  rowEditorName,
  rowSummary,
  showRowText,
  soundDisplayName,
  switchNativeEffect,
} from "../model";
import type { CatalogGift, GameSettings, GameTrigger, InteractionRow, OverlayTone, RowWebhook } from "../types";
import { GiftPicker } from "./GiftPicker";
import { GiftThumbnail } from "./GiftThumbnail";
import { NumberField } from "./NumberField";
import { slots } from "./slots";
import "./editor.css";

export interface ActionEditorProps {
  row: InteractionRow;
  index: number;
  nativeEffects: InteractionRow[];
  gifts: CatalogGift[];
  region: string;
  catalogLoading: boolean;
  locked: boolean;
  desktop: boolean;
  /** Changes when the page opens the editor afresh: back to the first tab. */
  openKey: string | number;
  onUpdate(patch: Partial<InteractionRow>): void;
  onReplace(row: InteractionRow): void;
  onDelete(): void;
  onChooseSound(): void;
  onTest(): void;
}

type Tab = "parameters" | "overlays";
const TABS: readonly Tab[] = ["parameters", "overlays"];

export const TONE_CHOICES: readonly { value: OverlayTone; label: string }[] = [
  { value: "bonus", label: "Bonus · texte vert" },
  { value: "malus", label: "Malus · texte rouge" },
  { value: "neutral", label: "Neutre · texte blanc" },
];

export const GIFT_MATCH_CHOICES = [
  { value: "names", label: "Cadeaux sélectionnés" },
  { value: "any", label: "Tous les cadeaux" },
  { value: "unmatched", label: "Cadeaux sans autre règle spécifique" },
] as const;

export const LIKE_SCOPE_CHOICES = [
  { value: "global", label: "Tous les spectateurs ensemble" },
  { value: "perUser", label: "Séparément pour chaque spectateur" },
] as const;

const WAV_GAIN = " Gain supérieur à 100 % pour les WAV.";

function withoutMembers(row: InteractionRow, ...members: string[]): InteractionRow {
  const next: InteractionRow = { ...row };
  for (const member of members) delete next[member];
  return next;
}

/** The catalogue gift whose normalised name is the given name. */
function catalogGiftNamed(name: string, gifts: readonly CatalogGift[]): CatalogGift | undefined {
  const wanted = normalizeGiftName(name);
  if (!wanted) return undefined;
  return gifts.find((gift) => normalizeGiftName(gift.name) === wanted);
}

function matchLabel(type: string): string {
  if (type === "NewChat") return "Texte du message";
  if (type === "Other") return "Nom de l'événement (ex. NewShare)";
  return "Pseudo ou nom du spectateur";
}

function helpLine(row: InteractionRow): string {
  if (row.webhook) return "Chaque action webhook associée à l’événement est appelée. Les règles propres au jeu restent appliquées par son récepteur.";
  if (isNativeRow(row)) return "Le son et la touche suivent le déclenchement confirmé par le jeu. Ils sont sauvegardés avec tes ajouts personnalisés.";
  if (row.type === "NewLikes") return "Les likes s’accumulent séparément pour chaque action. Le compteur repart à zéro à la connexion.";
  if (row.type === "NewFollow") return "Chaque nouvel abonnement déclenche cette action.";
  return "Recherche sans distinction de casse. La correspondance la plus précise est prioritaire.";
}

export function canTestRow(row: InteractionRow, desktop: boolean): boolean {
  if (!desktop) return false;
  if (row.webhook) return isWebhookUrl(row.webhook.url);
  return row.key !== "" || row.sound !== "";
}

export function ActionEditor(props: ActionEditorProps) {
  const { row, index, locked, openKey } = props;
  useLanguage();
  const confirm = useConfirmation();
  const [tab, setTab] = useState<Tab>("parameters");
  const tabRefs = useRef<Record<Tab, HTMLButtonElement | null>>({ parameters: null, overlays: null });
  const latest = useRef(props);
  latest.current = props;
  const panelId = useId();

  useEffect(() => setTab("parameters"), [openKey]);

  const native = isNativeRow(row);
  const ownNative = native && !isAddedNativeAction(row);

  const selectTab = (next: Tab) => {
    setTab(next);
    tabRefs.current[next]?.focus();
  };
  const onTabKey = (event: KeyboardEvent<HTMLDivElement>) => {
    let next: Tab | null = null;
    if (event.key === "Home") next = "parameters";
    else if (event.key === "End") next = "overlays";
    else if (event.key === "ArrowLeft" || event.key === "ArrowRight") next = tab === "parameters" ? "overlays" : "parameters";
    if (!next) return;
    event.preventDefault();
    selectTab(next);
  };

  /**
   * Asks, then applies `apply` only while the editor still shows the same
   * action and `unchanged` still holds for it (a save in between may hand back
   * the engine's copy of the row, which is fine).
   */
  const confirmThen: ConfirmThen = async (title, message, unchanged, apply) => {
    const beforeIndex = latest.current.index;
    const ok = await confirm({ title: translate(title), message, confirmLabel: translate("Retirer") });
    if (!ok || latest.current.index !== beforeIndex || !unchanged(latest.current.row)) return;
    apply(latest.current.row, latest.current);
  };

  const removeSound = () => {
    const path = row.sound;
    void confirmThen(
      "Retirer le son ?",
      translate("Le son « {0} » sera retiré de cette action. Le fichier audio est conservé.", slots(soundDisplayName(path))),
      (current) => current.sound === path,
      (_, editor) => editor.onUpdate({ sound: "" }),
    );
  };

  return (
    <fieldset className="interaction-details" disabled={locked} data-testid="interaction-details">
      <div className="interaction-detail-heading">
        <h3>{showRowText(rowEditorName(row, index), translate)}</h3>
        {ownNative ? (
          <span
            className="interaction-native-mark"
            role="img"
            title={translate("Interaction native du jeu — impossible à supprimer")}
            aria-label={translate("Interaction native du jeu")}
          >
            <Gamepad2 size={18} aria-hidden="true" />
          </span>
        ) : (
          <button
            type="button"
            className="icon-button framed danger"
            title={translate("Supprimer cette action")}
            aria-label={translate("Supprimer cette action")}
            onClick={props.onDelete}
          >
            <Trash2 size={16} aria-hidden="true" />
          </button>
        )}
      </div>

      <div className="interaction-tabs" role="tablist" aria-label={translate("Réglages de l’action")} onKeyDown={onTabKey}>
        {TABS.map((entry) => (
          <button
            key={entry}
            ref={(element) => {
              tabRefs.current[entry] = element;
            }}
            type="button"
            role="tab"
            id={`${panelId}-${entry}-tab`}
            data-testid={`interaction-tab-${entry}`}
            aria-selected={tab === entry}
            aria-controls={`${panelId}-${entry}`}
            tabIndex={tab === entry ? 0 : -1}
            onClick={() => selectTab(entry)}
          >
            {translate(entry === "parameters" ? "Paramètres" : "Overlays")}
          </button>
        ))}
      </div>

      {tab === "parameters" ? (
        <div className="interaction-parameters" role="tabpanel" id={`${panelId}-parameters`} aria-labelledby={`${panelId}-parameters-tab`}>
          <ParametersTab {...props} onRemoveSound={removeSound} confirmThen={confirmThen} />
        </div>
      ) : (
        <div role="tabpanel" id={`${panelId}-overlays`} aria-labelledby={`${panelId}-overlays-tab`}>
          <OverlaysTab row={row} index={index} gifts={props.gifts} onReplace={props.onReplace} />
        </div>
      )}
    </fieldset>
  );
}

type ConfirmThen = (title: string, message: string, unchanged: (row: InteractionRow) => boolean, apply: (row: InteractionRow, editor: ActionEditorProps) => void) => Promise<void>;

function ParametersTab(props: ActionEditorProps & { onRemoveSound(): void; confirmThen: ConfirmThen }) {
  const { row, desktop, onUpdate, onReplace } = props;
  const native = isNativeRow(row);
  const added = isAddedNativeAction(row);
  const effectIndex = props.nativeEffects.findIndex((effect) => effect.nativeId === row.nativeId);

  const setType = (type: string) => onReplace({ ...withoutMembers(row, "giftInfo"), type, match: "" });
  const setMatch = (match: string) => onReplace({ ...withoutMembers(row, "giftInfo"), match });

  return (
    <>
      {added && (
        <label className="field">
          <span className="field-label">{translate("Interaction du jeu")}</span>
          <select
            data-testid="native-effect"
            value={effectIndex >= 0 ? String(effectIndex) : ""}
            onChange={(event) => {
              const effect = props.nativeEffects[Number(event.target.value)];
              if (effect) onReplace(switchNativeEffect(row, effect));
            }}
          >
            {effectIndex < 0 && <option value="" disabled />}
            {props.nativeEffects.map((effect, position) => (
              <option key={`${effect.nativeId}-${position}`} value={String(position)}>
                {effect.game?.name ?? effect.nativeId}
              </option>
            ))}
          </select>
        </label>
      )}

      {!native && (
        <label className="check-field">
          <input
            type="checkbox"
            data-testid="trigger-webhook"
            checked={!!row.webhook}
            onChange={(event) => (event.target.checked ? onUpdate({ webhook: newWebhook() }) : onReplace(withoutMembers(row, "webhook")))}
          />
          <span>{translate("Déclencher un webhook")}</span>
        </label>
      )}
      {!native && row.webhook && <WebhookFields row={row} webhook={row.webhook} onUpdate={onUpdate} />}

      {native ? (
        <NativeFields {...props} />
      ) : (
        <>
          <label className="field">
            <span className="field-label">{translate("Événement")}</span>
            <select data-testid="interaction-event" value={row.type} onChange={(event) => setType(event.target.value)}>
              {!EVENT_TYPES.includes(row.type as never) && <option value={row.type}>{row.type}</option>}
              {EVENT_TYPES.map((type) => (
                <option key={type} value={type}>
                  {translate(EVENT_LABELS[type])}
                </option>
              ))}
            </select>
          </label>
          {row.type === "NewGift" && (
            <>
              {row.webhook && (
                <label className="check-field">
                  <input
                    type="checkbox"
                    data-testid="webhook-all-gifts"
                    checked={row.match === ""}
                    onChange={(event) => setMatch(event.target.checked ? "" : "Rose")}
                  />
                  <span>{translate("Tous les cadeaux")}</span>
                </label>
              )}
              {(!row.webhook || row.match !== "") && (
                <GiftPicker
                  value={row.match}
                  gift={rowCatalogGift(row, props.gifts) ?? null}
                  gifts={props.gifts}
                  disabled={props.locked}
                  region={props.region}
                  loading={props.catalogLoading}
                  testId="interaction-gift"
                  onChange={(text, gift) => onReplace(gift ? { ...row, match: text, giftInfo: gift } : { ...withoutMembers(row, "giftInfo"), match: text })}
                />
              )}
            </>
          )}
          {row.type === "NewLikes" && (
            <label className="field">
              <span className="field-label">{translate("Déclencher tous les … likes")}</span>
              <input
                type="number"
                data-testid="interaction-likes-every"
                min={1}
                max={1_000_000_000}
                step={1}
                placeholder={translate("Ex. 100")}
                value={row.likesEvery}
                onChange={(event) => onUpdate({ likesEvery: event.target.value })}
              />
            </label>
          )}
          {row.type !== "NewGift" && row.type !== "NewLikes" && row.type !== "NewFollow" && (
            <label className="field">
              <span className="field-label">{translate(matchLabel(row.type))}</span>
              <input
                type="text"
                data-testid="interaction-match"
                maxLength={LIMITS.match}
                placeholder={translate(row.type === "NewShare" ? "Vide = tous les partages" : "Texte à rechercher")}
                value={row.match}
                onChange={(event) => onUpdate({ match: event.target.value })}
              />
            </label>
          )}
        </>
      )}

      <div className="interaction-field-pair">
        <label className="field">
          <span className="field-label">{translate("Touche")}</span>
          <input
            type="text"
            data-testid="interaction-key"
            maxLength={LIMITS.key}
            placeholder={translate("Ex. j, space, up")}
            autoComplete="off"
            spellCheck={false}
            value={row.key}
            onChange={(event) => onUpdate({ key: event.target.value })}
          />
        </label>
        <label className="field">
          <span className="field-label">{translate("Maintien (secondes)")}</span>
          <NumberField testId="interaction-hold" value={row.hold} min={0} max={2} step={0.05} onValue={(hold) => onUpdate({ hold })} />
        </label>
      </div>

      <div className="field interaction-sound">
        <span className="field-label">{translate("Son")}</span>
        <div className="interaction-sound-row">
          <span className="interaction-sound-name" data-testid="interaction-sound-name" title={row.sound || undefined}>
            {translate(soundDisplayName(row.sound))}
          </span>
          <button type="button" className="button secondary small" disabled={!desktop} onClick={props.onChooseSound}>
            {translate("Choisir")}
          </button>
          {row.sound !== "" && (
            <button
              type="button"
              className="icon-button"
              data-testid="interaction-clear-sound"
              aria-label={translate("Retirer le son")}
              title={translate("Retirer le son")}
              onClick={props.onRemoveSound}
            >
              <X size={16} aria-hidden="true" />
            </button>
          )}
        </div>
      </div>

      <label className="field interaction-volume">
        <span className="field-label">{translate("Volume {0} %", slots(Math.round(row.volume * 100)))}</span>
        <input
          type="range"
          data-testid="interaction-volume"
          min={0}
          max={2}
          step={0.01}
          value={row.volume}
          onChange={(event) => onUpdate({ volume: Number(event.target.value) })}
        />
      </label>

      <p className="field-note interaction-help">{translate(helpLine(row)) + translate(WAV_GAIN)}</p>

      <button type="button" className="button secondary interaction-test" disabled={!canTestRow(row, desktop)} onClick={props.onTest}>
        <Timer size={16} aria-hidden="true" />
        {translate("Tester dans 3 secondes")}
      </button>
    </>
  );
}

function WebhookFields({ webhook, row, onUpdate }: { webhook: RowWebhook; row: InteractionRow; onUpdate(patch: Partial<InteractionRow>): void }) {
  const valid = isWebhookUrl(webhook.url);
  const change = (patch: Partial<RowWebhook>) => onUpdate({ webhook: { ...webhook, ...patch } });
  return (
    <div className="interaction-webhook-fields">
      <label className="check-field">
        <input type="checkbox" data-testid="webhook-enabled" checked={webhook.enabled} disabled={!valid} onChange={(event) => change({ enabled: event.target.checked })} />
        <span>{translate("Action webhook activée")}</span>
      </label>
      {!webhook.enabled && (
        <p className="field-note">
          {translate("Action désactivée. Renseigne son URL, choisis son événement et, si nécessaire, son cadeau avant de l’activer.")}
        </p>
      )}
      <label className="field">
        <span className="field-label">{translate("Nom de l’action")}</span>
        <input type="text" data-testid="webhook-name" maxLength={LIMITS.webhookName} value={webhook.name} onChange={(event) => change({ name: event.target.value })} />
      </label>
      <label className="field">
        <span className="field-label">{translate("URL du webhook")}</span>
        <input
          type="url"
          data-testid="webhook-url"
          maxLength={LIMITS.webhookUrl}
          spellCheck={false}
          autoComplete="off"
          value={webhook.url}
          onChange={(event) => change({ url: event.target.value })}
        />
      </label>
      {row.type === "NewGift" && (
        <label className="field">
          <span className="field-label">{translate("Valeur minimale du cadeau (pièces)")}</span>
          <NumberField testId="webhook-min-coins" value={webhook.minCoins} min={0} max={1_000_000_000} step={1} onValue={(minCoins) => change({ minCoins })} />
        </label>
      )}
      <p className="field-note">
        {translate("Les actions sont envoyées directement au jeu par webhook. Ouvre le jeu avec son récepteur webhook activé. TikFinity n’a pas besoin d’être lancé.")}
      </p>
    </div>
  );
}

function NativeFields(props: ActionEditorProps & { confirmThen: ConfirmThen }) {
  const { row, onReplace, gifts } = props;
  const game = row.game;
  const settings = game?.settings;
  if (!game || !settings) return null;
  const trigger = settings.trigger;
  const events = nativeRowEvents(row);

  const changeTrigger = (patch: Partial<GameTrigger>) => onReplace(changeNativeTrigger(row, patch));
  const changeSettings = (apply: (settings: GameSettings) => void) => {
    const next = structuredClone(row);
    if (next.game?.settings) apply(next.game.settings);
    onReplace(next);
  };
  const setParameter = (id: string, value: { intValue?: number; stringValue?: string }) =>
    changeSettings((draft) => {
      const list = Array.isArray(draft.parameters) ? draft.parameters : (draft.parameters = []);
      const entry = list.find((parameter) => parameter.id === id);
      if (entry) Object.assign(entry, value);
      else list.push({ id, ...value });
    });

  const names = Array.isArray(trigger.giftNames) && trigger.giftNames.length > 0 ? trigger.giftNames : [""];
  const setName = (position: number, text: string, gift: CatalogGift | null) => {
    const giftNames = names.map((name, at) => (at === position ? text : name));
    const next = changeNativeTrigger(row, { giftNames });
    if (position === 0 && gift) next.giftInfo = gift;
    onReplace(next);
  };
  const removeName = (position: number) => {
    const name = names[position];
    const before = JSON.stringify(names);
    const namesOf = (current: InteractionRow) => {
      const list = current.game?.settings?.trigger?.giftNames;
      return Array.isArray(list) && list.length > 0 ? list : [""];
    };
    void props.confirmThen(
      "Retirer ce cadeau ?",
      translate("Le cadeau « {0} » sera retiré des déclencheurs de cette action.", slots(name)),
      (current) => JSON.stringify(namesOf(current)) === before,
      (current, editor) => editor.onReplace(changeNativeTrigger(current, { giftNames: namesOf(current).filter((_, at) => at !== position) })),
    );
  };

  return (
    <div className="native-interaction-fields">
      {game.description && <p className="native-description">{game.description}</p>}
      <label className="check-field">
        <input
          type="checkbox"
          data-testid="native-enabled"
          checked={settings.enabled}
          onChange={(event) => changeSettings((draft) => (draft.enabled = event.target.checked))}
        />
        <span>{translate("Activer cette interaction")}</span>
      </label>
      <label className="field">
        <span className="field-label">{translate("Événement")}</span>
        <select data-testid="native-event" value={trigger.eventType} onChange={(event) => changeTrigger({ eventType: event.target.value })}>
          {!events.includes(trigger.eventType) && <option value={trigger.eventType}>{translate(NATIVE_EVENT_LABELS[trigger.eventType] ?? trigger.eventType)}</option>}
          {events.map((event) => (
            <option key={event} value={event}>
              {translate(NATIVE_EVENT_LABELS[event] ?? event)}
            </option>
          ))}
        </select>
      </label>

      {trigger.eventType === "NewGift" && (
        <>
          <label className="field">
            <span className="field-label">{translate("Cadeaux concernés")}</span>
            <select data-testid="native-gift-match" value={trigger.giftMatch} onChange={(event) => changeTrigger({ giftMatch: event.target.value as GameTrigger["giftMatch"] })}>
              {GIFT_MATCH_CHOICES.map((choice) => (
                <option key={choice.value} value={choice.value}>
                  {translate(choice.label)}
                </option>
              ))}
            </select>
          </label>
          {trigger.giftMatch === "names" && (
            <div className="native-gift-list">
              {names.map((name, position) => (
                <GiftPicker
                  key={position}
                  value={name}
                  gift={(position === 0 ? rowCatalogGift(row, gifts) : catalogGiftNamed(name, gifts)) ?? null}
                  gifts={gifts}
                  disabled={props.locked}
                  region={props.region}
                  loading={props.catalogLoading}
                  testId={`native-gift-${position}`}
                  onChange={(text, gift) => setName(position, text, gift)}
                  after={
                    names.length >= 2 ? (
                      <button
                        type="button"
                        className="icon-button"
                        aria-label={translate("Retirer le cadeau {0}", slots(name))}
                        title={translate("Retirer le cadeau {0}", slots(name))}
                        onClick={() => removeName(position)}
                      >
                        <X size={16} aria-hidden="true" />
                      </button>
                    ) : undefined
                  }
                />
              ))}
              <button
                type="button"
                className="button secondary small"
                data-testid="native-add-gift"
                disabled={names.length >= LIMITS.giftNames}
                onClick={() => changeTrigger({ giftNames: [...names, ""] })}
              >
                <Plus size={14} aria-hidden="true" />
                {translate("Ajouter un cadeau")}
              </button>
            </div>
          )}
        </>
      )}

      {trigger.eventType === "NewLikes" && (
        <>
          <label className="field">
            <span className="field-label">{translate("Déclencher tous les … likes")}</span>
            <NumberField testId="native-likes-every" value={trigger.likesEvery} min={1} max={2_147_483_647} step={1} onValue={(likesEvery) => changeTrigger({ likesEvery })} />
          </label>
          <label className="field">
            <span className="field-label">{translate("Compteur de likes")}</span>
            <select data-testid="native-like-scope" value={trigger.likeScope} onChange={(event) => changeTrigger({ likeScope: event.target.value as GameTrigger["likeScope"] })}>
              {LIKE_SCOPE_CHOICES.map((choice) => (
                <option key={choice.value} value={choice.value}>
                  {translate(choice.label)}
                </option>
              ))}
            </select>
          </label>
        </>
      )}

      {(trigger.eventType === "NewFollow" || trigger.eventType === "NewShare") && (
        <label className="check-field">
          <input type="checkbox" data-testid="native-once-per-user" checked={trigger.oncePerUser} onChange={(event) => changeTrigger({ oncePerUser: event.target.checked })} />
          <span>{translate("Une fois par spectateur")}</span>
        </label>
      )}

      {trigger.eventType === "NewChat" && (
        <label className="field">
          <span className="field-label">{translate("Texte du message")}</span>
          <input
            type="text"
            data-testid="native-chat-contains"
            maxLength={LIMITS.chatContains}
            placeholder={translate("Vide = tous les messages")}
            value={trigger.chatContains}
            onChange={(event) => changeTrigger({ chatContains: event.target.value })}
          />
        </label>
      )}

      <label className="field">
        <span className="field-label">{translate("Délai par spectateur (secondes)")}</span>
        <NumberField
          testId="native-cooldown"
          value={trigger.perUserCooldownSeconds}
          min={0}
          step={0.1}
          onValue={(perUserCooldownSeconds) => changeTrigger({ perUserCooldownSeconds })}
        />
      </label>

      {(game.parameters ?? []).map((parameter) => {
        const current = settings.parameters?.find((entry) => entry.id === parameter.id);
        if (parameter.type === "integer") {
          return (
            <label className="field" key={parameter.id}>
              <span className="field-label">{parameter.label}</span>
              <NumberField
                testId={`native-parameter-${parameter.id}`}
                value={current?.intValue}
                min={parameter.minimum}
                max={parameter.maximum}
                step={1}
                onValue={(intValue) => setParameter(parameter.id, { intValue })}
              />
            </label>
          );
        }
        const options = allowedOptions(parameter, trigger.eventType);
        const value = current?.stringValue ?? "";
        return (
          <label className="field" key={parameter.id}>
            <span className="field-label">{parameter.label}</span>
            <select data-testid={`native-parameter-${parameter.id}`} value={value} onChange={(event) => setParameter(parameter.id, { stringValue: event.target.value })}>
              {!options.some((option) => option.value === value) && <option value={value} disabled />}
              {options.map((option) => (
                <option key={option.value} value={option.value}>
                  {option.label}
                </option>
              ))}
            </select>
          </label>
        );
      })}

      <button type="button" className="button secondary small" data-testid="native-restore-defaults" onClick={() => onReplace(restoreGameDefaults(row))}>
        <RotateCcw size={14} aria-hidden="true" />
        {translate("Valeurs par défaut du jeu")}
      </button>
    </div>
  );
}

function OverlaysTab({ row, index, gifts, onReplace }: { row: InteractionRow; index: number; gifts: CatalogGift[]; onReplace(row: InteractionRow): void }) {
  const overlay = row.overlay;
  const enabled = overlay?.enabled === true;
  const label = typeof overlay?.label === "string" ? overlay.label : "";
  const tone: OverlayTone = overlay?.tone === "bonus" || overlay?.tone === "malus" ? overlay.tone : "neutral";
  const defaultName = showRowText(rowConfirmName(row, index), translate);
  const patch = (change: Parameters<typeof patchRowOverlay>[1]) => onReplace(patchRowOverlay(row, change));

  const trigger = isNativeRow(row) ? row.game?.settings?.trigger : undefined;
  const linked: string[] = trigger
    ? trigger.eventType === "NewGift" && trigger.giftMatch === "names"
      ? (Array.isArray(trigger.giftNames) ? trigger.giftNames : []).filter((name) => typeof name === "string" && name.trim() !== "")
      : []
    : row.type === "NewGift" && row.match.trim() !== ""
      ? [row.match]
      : [];

  return (
    <div className="interaction-overlay-fields" data-testid="interaction-overlay-fields">
      <label className="check-field">
        <input type="checkbox" data-testid="interaction-overlay-enabled" checked={enabled} onChange={(event) => patch({ enabled: event.target.checked })} />
        <span>{translate("Activé dans l’overlay")}</span>
      </label>
      <p className="field-note">{translate("Seules les actions cochées seront incluses lors de la génération de l’overlay du profil.")}</p>
      <label className="field">
        <span className="field-label">{translate("Texte du bloc dans l’overlay")}</span>
        <input
          type="text"
          data-testid="interaction-overlay-label"
          maxLength={LIMITS.overlayLabel}
          placeholder={defaultName}
          value={label}
          onChange={(event) => patch({ label: event.target.value })}
        />
      </label>
      <p className="field-note">{translate("Laisse le texte vide pour utiliser le nom de l’action.")}</p>
      <label className="field">
        <span className="field-label">{translate("Type de l’action dans l’overlay")}</span>
        <select data-testid="interaction-overlay-tone" value={tone} onChange={(event) => patch({ tone: event.target.value as OverlayTone })}>
          {TONE_CHOICES.map((choice) => (
            <option key={choice.value} value={choice.value}>
              {translate(choice.label)}
            </option>
          ))}
        </select>
      </label>
      <div className={`interaction-overlay-sample tone-${tone}`} data-testid="interaction-overlay-sample">
        {label.trim() || defaultName}
      </div>
      <h4>{translate(row.type === "NewGift" ? "Cadeaux liés à l’action" : "Événement lié à l’action")}</h4>
      <ul className="interaction-overlay-gifts" data-testid="interaction-overlay-gifts">
        {linked.length > 0 ? (
          linked.map((name, position) => {
            const gift = (trigger ? catalogGiftNamed(name, gifts) : rowCatalogGift(row, gifts)) ?? (position === 0 && !trigger ? row.giftInfo : undefined);
            return (
              <li key={`${name}-${position}`}>
                <GiftThumbnail image={gift?.image} />
                <span>{name}</span>
              </li>
            );
          })
        ) : (
          <li>{showRowText(rowSummary(row), translate)}</li>
        )}
      </ul>
      <p className="field-note">
        {translate("Le cadeau et l’événement se choisissent dans l’onglet Paramètres. Les blocs liés se mettront à jour automatiquement.")}
      </p>
    </div>
  );
}
