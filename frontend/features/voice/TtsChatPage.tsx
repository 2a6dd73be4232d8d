// The page "tts-chat": the voice chat's settings, the local voice library, the
// list of allowed viewers and a voice test. Every change is stored at once by
// the model; the page keeps only what is being typed.
import { useEffect, useState, type ReactNode } from "react";
import { MessageSquare, Volume2, X } from "lucide-react";
import { translate, useLanguage } from "../../app/i18n/language";
import { useConfirmation } from "../../app/ui/confirmation";
import { languageName, parseListText, voiceChoices } from "./choice";
import { VoiceLibrary } from "./VoiceLibrary";
import type { TtsChatModel } from "./model";
import { MAX_COMMAND_LENGTH, type CommentType, type TtsChatSettings, type TtsUsers } from "./settings";
import { useTtsChatView } from "./useTtsChat";
import "./voice.css";

const TEST_PLACEHOLDER = "Bonjour et bienvenue sur le live !";
const LIST_ERROR = "Vérifie les pseudos : lettres, chiffres, points et tirets bas uniquement, 500 maximum.";

export const commentTypeChoices: readonly { value: CommentType; label: string }[] = [
  { value: "any", label: "Tous les commentaires" },
  { value: "dot", label: "Les commentaires commençant par un point (.)" },
  { value: "slash", label: "Les commentaires commençant par une barre oblique (/)" },
  { value: "command", label: "Les commentaires commençant par une commande" },
];

type NumberKey = "speed" | "pitch" | "minTeamLevel" | "topGifterLimit" | "userCooldown" | "maxQueueLength";

interface NumberFieldProps {
  label: string;
  value: number;
  min: number;
  max: number;
  disabled?: boolean;
  testId?: string;
  onValue: (value: number) => void;
}

// Keeps what is typed, so that clearing the field to type another number does
// not snap back to the stored value; an empty field stores nothing.
function NumberField({ label, value, min, max, disabled, testId, onValue }: NumberFieldProps) {
  const [text, setText] = useState(String(value));
  useEffect(() => {
    setText((current) => (current !== "" && Number(current) === value ? current : String(value)));
  }, [value]);
  return (
    <label className="tts-field">
      <span className="field-label">{translate(label)}</span>
      <input
        type="number"
        min={min}
        max={max}
        step={1}
        value={text}
        disabled={disabled}
        data-testid={testId}
        onChange={(event) => {
          setText(event.target.value);
          if (event.target.value.trim() !== "" && Number.isFinite(event.target.valueAsNumber)) onValue(event.target.valueAsNumber);
        }}
        onBlur={() => setText(String(value))}
      />
    </label>
  );
}

function Check({
  label,
  checked,
  disabled,
  testId,
  onChange,
  children,
}: {
  label: string;
  checked: boolean;
  disabled?: boolean;
  testId?: string;
  onChange: (checked: boolean) => void;
  children?: ReactNode;
}) {
  return (
    <div className="tts-check-row">
      <label className="tts-check">
        <input type="checkbox" checked={checked} disabled={disabled} data-testid={testId} onChange={(event) => onChange(event.target.checked)} />
        <span>{translate(label)}</span>
      </label>
      {children}
    </div>
  );
}

export function TtsChatPage({ model, disabled, hidden }: { model: TtsChatModel; disabled: boolean; hidden?: boolean }) {
  const language = useLanguage();
  const view = useTtsChatView(model);
  const { settings, local, supported, speech } = view;
  const [libraryShown, setLibraryShown] = useState(false);
  const [editor, setEditor] = useState<{ text: string; error: string } | null>(null);
  const [testText, setTestText] = useState("");
  const confirm = useConfirmation();

  const choice = voiceChoices(settings, view.voices, local.catalog);
  const update = (patch: Partial<TtsChatSettings>) => model.update(patch);
  const setNumber = (key: NumberKey) => (value: number) => update({ [key]: value });
  const setUser = (key: keyof TtsUsers) => (checked: boolean) => update({ users: { ...settings.users, [key]: checked } });
  const local_ = settings.engine === "local";
  const savedMissing = settings.voice !== "" && !choice.available.some((voice) => voice.voiceURI === settings.voice);
  const speakerCount = choice.selectedLocal?.speakers ?? 1;
  const noCategory = !settings.users.all && !Object.entries(settings.users).some(([key, on]) => key !== "all" && on);

  // A language the system's voices do not speak is read by a local voice.
  const speakable = choice.available.length > 0 || choice.fallbackLocal !== null;
  let hint = "Aucune voix disponible pour cette langue sur cet appareil.";
  if (local_ || choice.fallbackLocal) hint = "Les voix installées du pack fonctionnent hors ligne.";
  else if (choice.available.length > 0) hint = "Les voix proposées sont celles disponibles sur ton appareil.";

  const saveList = () => {
    if (!editor) return;
    if (parseListText(editor.text) === null) {
      setEditor({ ...editor, error: LIST_ERROR });
      return;
    }
    if (model.update({ allowedUsers: editor.text })) setEditor(null);
  };

  const removeVoice = async (id: string, name: string) => {
    const confirmed = await confirm({
      title: translate("Supprimer cette voix ?"),
      message: translate("La voix locale « {0} » sera supprimée de cet appareil. Tu pourras la télécharger à nouveau.", { 0: name }),
    });
    if (!confirmed) return;
    model.stop();
    void view.local.run("remove", id);
  };

  return (
    <section className="tts-page" data-testid="tts-chat-panel" hidden={hidden} aria-label={translate("TTS Chat voice")}>
      <div className="panel tts-toolbar">
        <span className="tts-toolbar-icon" aria-hidden="true">
          <MessageSquare size={22} />
        </span>
        <div className="tts-toolbar-text">
          <h2>{translate("La voix de ton chat")}</h2>
          <p className="muted">{translate("Choisis qui peut parler et quels messages seront lus.")}</p>
        </div>
        <label className="tts-check tts-enable">
          <input type="checkbox" data-testid="tts-enabled" checked={settings.enabled} disabled={disabled} onChange={(event) => update({ enabled: event.target.checked })} />
          <span>{translate("Activer le TTS")}</span>
        </label>
      </div>

      {view.error && (
        <p className="tts-alert" role="alert">
          {translate(view.error)}
        </p>
      )}
      {!supported && (
        <p className="tts-notice" role="status">
          {translate("La synthèse vocale n’est pas disponible sur cet appareil.")}
        </p>
      )}

      <div className="tts-grid">
        <div className="panel tts-card">
          <h3>{translate("Réglages généraux")}</h3>
          <label className="tts-field">
            <span className="field-label">{translate("Source des voix")}</span>
          <select
           
            data-testid="tts-voice-engine"
            value={settings.engine}
            disabled={disabled}
            onChange={(event) => update({ engine: event.target.value as TtsChatSettings["engine"], voice: "", speaker: 0 })}
          >
            <option value="system">{translate("Voix du système")}</option>
            <option value="local">{translate("Pack local multilingue")}</option>
          </select>
          </label>
          <label className="tts-field">
            <span className="field-label">{translate("Langue de la voix")}</span>
          <select value={settings.language} disabled={disabled} onChange={(event) => update({ language: event.target.value, voice: "", speaker: 0 })}>
            {choice.languages.map((tag) => (
              <option key={tag} value={tag}>
                {languageName(tag, language)}
              </option>
            ))}
          </select>
          </label>
          <label className="tts-field">
            <span className="field-label">{translate("Voix")}</span>
          <select
           
            data-testid="tts-voice"
            value={settings.voice}
            disabled={disabled || settings.randomVoice || choice.available.length === 0}
            onChange={(event) => update({ voice: event.target.value, speaker: 0 })}
          >
            <option value="">{translate("Voix par défaut")}</option>
            {savedMissing && <option value={settings.voice}>{translate("Voix enregistrée indisponible")}</option>}
            {choice.available.map((voice) => (
              <option key={voice.voiceURI} value={voice.voiceURI}>
                {voice.name}
              </option>
            ))}
          </select>
          </label>
          {choice.selectedLocal && speakerCount > 1 && (
            <>
              <label className="tts-field">
                <span className="field-label">{translate("Variante de voix")}</span>
              <select
               
                data-testid="tts-speaker"
                value={settings.speaker < speakerCount ? settings.speaker : 0}
                disabled={disabled || settings.randomVoice}
                onChange={(event) => update({ speaker: Number(event.target.value) })}
              >
                {Array.from({ length: speakerCount }, (_, index) => (
                  <option key={index} value={index}>
                    {translate("Voix {0}", { 0: index + 1 })}
                  </option>
                ))}
              </select>
              </label>
            </>
          )}
          <p className={!local_ && !speakable ? "tts-warning" : "field-note"} role={choice.available.length === 0 ? "status" : undefined}>
            {translate(hint)}
          </p>
          <button type="button" className="button small tts-manage" data-testid="tts-manage-voices" aria-expanded={libraryShown} onClick={() => setLibraryShown((shown) => !shown)}>
            {translate("Gérer les voix")}
          </button>
          <Check label="Voix aléatoire" checked={settings.randomVoice} disabled={disabled} onChange={(checked) => update({ randomVoice: checked })} />
          <p className="field-note">{translate("Une voix de la langue choisie est tirée au sort pour chaque message.")}</p>
          <div className="tts-pair">
            <NumberField label="Vitesse" value={settings.speed} min={0} max={100} disabled={disabled} onValue={setNumber("speed")} />
            <NumberField label="Hauteur de la voix" value={settings.pitch} min={0} max={100} disabled={disabled} onValue={setNumber("pitch")} />
          </div>
          <p className="field-note">{translate("50 correspond à la vitesse et à la hauteur normales.")}</p>
          <label className="tts-field">
            <span className="field-label">
              {translate("Volume")} <span className="tts-value">{settings.volume} %</span>
            </span>
            <input type="range" min={0} max={100} step={1} value={settings.volume} disabled={disabled} onChange={(event) => update({ volume: Number(event.target.value) })} />
          </label>
        </div>

        <div className="panel tts-card">
          <h3>{translate("Utilisateurs autorisés")}</h3>
          <p className="field-note">{translate("Une seule catégorie cochée suffit à autoriser un viewer.")}</p>
          <Check label="Tous les utilisateurs" checked={settings.users.all} disabled={disabled} onChange={setUser("all")} />
          <fieldset className="tts-users" disabled={settings.users.all}>
            <Check label="Followers" checked={settings.users.followers} disabled={disabled} onChange={setUser("followers")} />
            <Check label="Super fans / Abonnés" checked={settings.users.subscribers} disabled={disabled} onChange={setUser("subscribers")}>
              <span className="field-note">{translate("Selon le badge d’abonnement transmis par TikTok.")}</span>
            </Check>
            <Check label="Modérateurs" checked={settings.users.moderators} disabled={disabled} onChange={setUser("moderators")} />
            <Check label="Membres de la team" checked={settings.users.team} disabled={disabled} onChange={setUser("team")}>
              <NumberField
                label="Niveau minimum"
                value={settings.minTeamLevel}
                min={1}
                max={1000}
                disabled={disabled || !settings.users.team}
                onValue={setNumber("minTeamLevel")}
              />
            </Check>
            <Check label="Top donateurs" checked={settings.users.topGifters} disabled onChange={setUser("topGifters")}>
              <NumberField label="Top" value={settings.topGifterLimit} min={1} max={100} disabled onValue={setNumber("topGifterLimit")} />
              <span className="field-note">{translate("À raccorder : le classement TikTok des donateurs n’est pas fourni par les commentaires.")}</span>
            </Check>
            <Check label="Utilisateurs de ma liste" checked={settings.users.list} disabled={disabled} onChange={setUser("list")} />
          </fieldset>
          <button
            type="button"
            className="button small tts-list-button"
            onClick={() => setEditor({ text: settings.allowedUsers.join("\n"), error: "" })}
          >
            {translate("Gérer la liste")} <span className="tts-count">{settings.allowedUsers.length}</span>
          </button>
          {noCategory && (
            <p className="tts-warning" role="status">
              {translate("Aucune catégorie sélectionnée : aucun message ne sera lu.")}
            </p>
          )}
        </div>

        <div className="panel tts-card">
          <h3>{translate("Types de commentaires")}</h3>
          <fieldset className="tts-comment-types" disabled={disabled}>
            <legend>{translate("Lire…")}</legend>
            {commentTypeChoices.map((entry) => (
              <label key={entry.value} className="tts-check">
                <input
                  type="radio"
                  name="tts-comment-type"
                  value={entry.value}
                  checked={settings.commentType === entry.value}
                  onChange={() => update({ commentType: entry.value })}
                />
                <span>{translate(entry.label)}</span>
              </label>
            ))}
            <label className="tts-field">
              <span className="field-label">{translate("Commande")}</span>
            <input
             
              type="text"
              maxLength={MAX_COMMAND_LENGTH}
              placeholder="!"
              value={settings.command}
              disabled={settings.commentType !== "command"}
              onChange={(event) => update({ command: event.target.value })}
            />
            </label>
          </fieldset>
          {settings.commentType === "command" && settings.command === "" && (
            <p className="tts-alert" role="alert">
              {translate("Saisis une commande pour autoriser la lecture.")}
            </p>
          )}
          <p className="field-note">{translate("Le préfixe est retiré avant la lecture du message.")}</p>
        </div>
      </div>

      <div className="panel tts-card tts-spam">
        <h3>{translate("Protection anti-spam")}</h3>
        <div className="tts-pair">
          <div>
            <NumberField
              label="Délai par utilisateur (secondes)"
              value={settings.userCooldown}
              min={0}
              max={3600}
              disabled={disabled}
              testId="tts-user-cooldown"
              onValue={setNumber("userCooldown")}
            />
            <p className="field-note">{translate("0 désactive le délai entre les messages d’un même utilisateur.")}</p>
          </div>
          <div>
            <NumberField
              label="Longueur maximale de la file"
              value={settings.maxQueueLength}
              min={1}
              max={100}
              disabled={disabled}
              testId="tts-max-queue"
              onValue={setNumber("maxQueueLength")}
            />
            <p className="field-note">
              {translate("Quand la file est pleine, les nouveaux messages sont ignorés. Le message en cours ne compte pas dans cette limite.")}
            </p>
          </div>
        </div>
      </div>

      {libraryShown && (
        <VoiceLibrary
          model={model}
          view={view}
          disabled={disabled}
          onClose={() => setLibraryShown(false)}
          onRemove={(id, name) => void removeVoice(id, name)}
        />
      )}

      {editor && (
        <div className="panel tts-list-editor">
          <div className="tts-head">
            <h3>{translate("Ma liste de viewers")}</h3>
            <button type="button" className="icon-button" aria-label={translate("Annuler")} onClick={() => setEditor(null)}>
              <X size={18} aria-hidden="true" />
            </button>
          </div>
          <p className="field-note">{translate("Un pseudo TikTok par ligne, avec ou sans @. Maximum 500 pseudos.")}</p>
          <label className="tts-field">
            <span className="field-label">{translate("Pseudos autorisés")}</span>
          <textarea rows={6} placeholder={"@pseudo_un\n@pseudo.deux"} value={editor.text} onChange={(event) => setEditor({ ...editor, text: event.target.value })} />
          </label>
          {editor.error && (
            <p className="tts-alert" role="alert">
              {translate(editor.error)}
            </p>
          )}
          <div className="tts-buttons">
            <button type="button" className="button primary" disabled={disabled} onClick={saveList}>
              {translate("Enregistrer la liste")}
            </button>
            <button type="button" className="button" onClick={() => setEditor(null)}>
              {translate("Annuler")}
            </button>
          </div>
        </div>
      )}

      <div className="panel tts-card tts-test">
        <div className="tts-head">
          <h3>{translate("Essayer la voix")}</h3>
          <span className="muted">{translate(view.syncing ? "Connexion au moteur…" : "Réglages enregistrés sur cet appareil")}</span>
        </div>
        <label className="tts-field">
          <span className="field-label">{translate("Texte de test")}</span>
        <input
         
          type="text"
          maxLength={300}
          placeholder={translate(TEST_PLACEHOLDER)}
          value={testText}
          disabled={disabled}
          onChange={(event) => setTestText(event.target.value)}
        />
        </label>
        <p className="tts-speech" data-testid="tts-speech-state" data-speaking={speech.speaking ? "true" : "false"} data-queued={speech.queued} role="status">
          <Volume2 size={16} aria-hidden="true" />
          {speech.speaking
            ? translate("Lecture en cours · {0} message(s) en attente", { 0: speech.queued })
            : translate(settings.enabled ? "TTS activé · en attente des messages autorisés du live." : "TTS désactivé · le test vocal reste disponible.")}
        </p>
        <div className="tts-buttons">
          <button
            type="button"
            className="button primary"
            disabled={disabled || !supported || !speakable}
            onClick={() => model.test(testText.trim() === "" ? translate(TEST_PLACEHOLDER) : testText)}
          >
            {translate("Tester la voix")}
          </button>
          <button type="button" className="button stop" disabled={!speech.speaking && speech.queued === 0} onClick={() => model.stop()}>
            {translate("Arrêter la lecture")}
          </button>
        </div>
        <p className="field-note">{translate("Le test ignore les filtres. En live, seuls les messages autorisés sont lus, un à la fois.")}</p>
      </div>
    </section>
  );
}
