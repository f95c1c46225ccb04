import { useEffect, useState } from "react";
import { useEscapeClose } from "./useEscapeClose";
import { getAppVersion } from "../api/shell";
import { submitTicket, type TicketResponse, warmTicketEndpoint } from "../api/tickets";
import { openHelpLink } from "../opener";
import { useTexts } from "../texts";
import { TICKET_CONTEXTS } from "./settingsOptions";
import { osNameFrom, reporterNameFrom, ticketDescription, ticketError } from "./ticket";
import { serverErrorText } from "./errorText";

export function TicketDialog(props: { initialType?: "bug" | "feature"; viewUsed?: string; onClose(): void }) {
  const t = useTexts();
  const [type, setType] = useState<"bug" | "feature">(props.initialType ?? "bug");
  const [title, setTitle] = useState("");
  const [description, setDescription] = useState("");
  const [context, setContext] = useState("general");
  const [priority, setPriority] = useState("medium");
  const [email, setEmail] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [sending, setSending] = useState(false);
  useEscapeClose(!sending, props.onClose);
  const [result, setResult] = useState<TicketResponse | null>(null);

  useEffect(() => {
    warmTicketEndpoint().catch(() => {});
  }, []);

  const submit = async () => {
    const problem = ticketError(title, description, email);
    if (problem) {
      setError(t[problem]);
      return;
    }
    setError(null);
    setSending(true);
    const appVersion = await getAppVersion().then(
      (v) => `${v.version} (build ${v.build})`,
      () => "?",
    );
    const contextKey = TICKET_CONTEXTS.find(([v]) => v === context)?.[1] ?? "ticketContextGeneral";
    try {
      const answer = await submitTicket({
        title: title.trim(),
        description: ticketDescription({
          description,
          viewUsed: props.viewUsed,
          viewUsedLabel: t.ticketViewUsed,
          context,
          contextLabel: t.ticketContextLabel,
          contextName: t[contextKey],
        }),
        reporterEmail: email.trim(),
        reporterName: reporterNameFrom(email.trim()),
        priority,
        category: type === "bug" ? "bug" : "change_request",
        viewUsed: props.viewUsed ?? null,
        appVersion,
        osName: osNameFrom(navigator.userAgent),
      });
      setResult(answer ?? {});
    } catch (e) {
      setError(serverErrorText(e));
    } finally {
      setSending(false);
    }
  };

  return (
    <div className="modal-backdrop" style={{ zIndex: 10000 }} onMouseDown={(e) => e.target === e.currentTarget && props.onClose()}>
      <div className="modal-box" style={{ width: 520 }} data-testid="ticket-dialog">
        <div className="modal-head">{t.ticketModalTitle}</div>
        {result ? (
          <>
            <div className="modal-body" style={{ alignItems: "center" }}>
              <div className="text-success" style={{ fontSize: 40 }}>✓</div>
              <div>{t.ticketSuccessTitle}</div>
              {result.ticket_id && (
                <div>
                  {t.ticketSuccessId} <b>{result.ticket_id}</b>
                </div>
              )}
              {result.url && (
                <button className="btn btn-default" onClick={() => void openHelpLink(result.url!).catch((e) => console.error("[opener]", e))}>
                  {t.ticketViewOnline}
                </button>
              )}
            </div>
            <div className="modal-foot">
              <button className="btn btn-primary" onClick={props.onClose}>
                {t.done}
              </button>
            </div>
          </>
        ) : (
          <>
            <div className="modal-body">
              {!props.initialType && (
                <div>
                  <span className="field-label">{t.ticketTypeLabel}</span>
                  <div className="row">
                    {(["bug", "feature"] as const).map((v) => (
                      <button key={v} className={`btn btn-default choice-btn ${type === v ? "active" : ""}`} onClick={() => setType(v)}>
                        {v === "bug" ? t.ticketTypeBug : t.ticketTypeFeature}
                      </button>
                    ))}
                  </div>
                </div>
              )}
              <label>
                <span className="field-label">{t.ticketTitleLabel}</span>
                <input className="input" data-testid="ticket-title" maxLength={255} placeholder={t.ticketTitlePh} value={title} onChange={(e) => setTitle(e.target.value)} />
              </label>
              <label>
                <span className="field-label">{t.ticketDescription}</span>
                <textarea className="input" data-testid="ticket-description" placeholder={t.ticketDescriptionPh} value={description} onChange={(e) => setDescription(e.target.value)} />
              </label>
              <label>
                <span className="field-label">{t.ticketContextLabel}</span>
                <select value={context} onChange={(e) => setContext(e.target.value)}>
                  {TICKET_CONTEXTS.map(([v, key]) => (
                    <option key={v} value={v}>
                      {t[key]}
                    </option>
                  ))}
                </select>
              </label>
              {type === "bug" && (
                <label>
                  <span className="field-label">{t.ticketPriorityLabel}</span>
                  <select value={priority} onChange={(e) => setPriority(e.target.value)}>
                    <option value="low">{t.ticketPriorityLow}</option>
                    <option value="medium">{t.ticketPriorityMedium}</option>
                    <option value="high">{t.ticketPriorityHigh}</option>
                    <option value="critical">{t.ticketPriorityCritical}</option>
                  </select>
                </label>
              )}
              {props.viewUsed && (
                <div className="text-muted">
                  {t.ticketViewUsed}: {props.viewUsed}
                </div>
              )}
              <label>
                <span className="field-label">{t.ticketEmailLabel}</span>
                <input className="input" data-testid="ticket-email" type="email" placeholder={t.ticketEmailPh} value={email} onChange={(e) => setEmail(e.target.value)} />
              </label>
              {error && (
                <div className="result-box fail" data-testid="ticket-error">
                  {error}
                </div>
              )}
            </div>
            <div className="modal-foot">
              <button className="btn btn-default" disabled={sending} onClick={props.onClose}>
                {t.cancel}
              </button>
              <button className="btn btn-primary" data-testid="ticket-submit" disabled={sending} onClick={() => void submit()}>
                {sending ? t.sendingNote : t.ticketSubmit}
              </button>
            </div>
          </>
        )}
      </div>
    </div>
  );
}
