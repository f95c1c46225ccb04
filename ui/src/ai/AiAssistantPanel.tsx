// The AI assistant side panel of the SQL editor: builds a chat request from
// the target's schema, samples and the current SQL, sends it through
// ai_query and hands the answer's SQL to the editor only when asked.
import { useEffect, useRef, useState } from "react";
import { aiQuery, AI_QUERY_STOPPED } from "../api/assistant";
import { listColumns } from "../api/catalog";
import { closeQuery, executeQuery, type QueryResult } from "../api/query";
import { useAppStore } from "../store/appStore";
import type { Connection } from "../store/types";
import { Icon } from "../shell/Icon";
import { promptDialog } from "../shell/dialogs";
import { fill, useTexts } from "../texts";
import {
  buildAiMessages,
  estimateChars,
  extractSql,
  formOf,
  previewText,
  questionSummary,
  sampleRowsSql,
  tablesOfSql,
  versionOfResult,
  versionSql,
  type AiRequestSources,
} from "./rules";
import "./ai.css";
import { formatNumber } from "../texts/format";
import { serverErrorText } from "../shell/errorText";
import "./ai.css";

export interface AiAssistantPanelProps {
  code: string;
  connectionId: string;
  database: string;
  dbType?: string;
  schemaMap: Record<string, string[]>;
  allTables: string[];
  onInsertToEditor(sql: string): void;
  onClose(): void;
}

// Runs one statement for the request and releases its result cache.
async function runAndRelease(conn: Connection, database: string, sql: string): Promise<QueryResult> {
  const r = await executeQuery(conn, database, sql);
  if (r.query_id) closeQuery(r.query_id).catch(() => {});
  return r;
}

export function AiAssistantPanel(p: AiAssistantPanelProps) {
  const t = useTexts();
  const aiList = useAppStore((s) => s.aiConnections);
  const profiles = useAppStore((s) => s.connections);
  const [chosenId, setChosenId] = useState(aiList[0]?.id ?? "");
  const [question, setQuestion] = useState("");
  const [includeSql, setIncludeSql] = useState(p.code.trim() !== "");
  const [tables, setTables] = useState<string[]>(() => tablesOfSql(p.code, p.schemaMap, p.allTables));
  const [answer, setAnswer] = useState("");
  const [error, setError] = useState("");
  const [sending, setSending] = useState(false);
  const [questionOpen, setQuestionOpen] = useState(true);
  const [answerOpen, setAnswerOpen] = useState(false);
  const [preview, setPreview] = useState<string | null>(null);
  const [fullOpen, setFullOpen] = useState(false);
  const [copied, setCopied] = useState<string | null>(null);
  const [inserted, setInserted] = useState(false);
  const abort = useRef<AbortController | null>(null);

  const chosenRecord = aiList.find((c) => c.id === chosenId);
  const chosen = chosenRecord ? formOf(chosenRecord) : undefined;
  const profile = profiles.find((c) => c.id === p.connectionId);

  useEffect(() => {
    if (!aiList.some((c) => c.id === chosenId)) setChosenId(aiList[0]?.id ?? "");
  }, [aiList, chosenId]);
  useEffect(() => {
    setTables(tablesOfSql(p.code, p.schemaMap, p.allTables));
    if (p.code.trim() === "") setIncludeSql(false);
  }, [p.code, p.schemaMap, p.allTables]);
  useEffect(() => {
    if (!copied) return;
    const h = setTimeout(() => setCopied(null), 2000);
    return () => clearTimeout(h);
  }, [copied]);
  useEffect(() => {
    if (!inserted) return;
    const h = setTimeout(() => setInserted(false), 2000);
    return () => clearTimeout(h);
  }, [inserted]);
  // A request still running when the panel closes is dropped on arrival.
  useEffect(() => () => abort.current?.abort(), []);

  const sources: AiRequestSources = {
    columns: (table) => (profile ? listColumns(profile, p.database, table) : Promise.reject(new Error("no connection"))),
    sample: (table) => (profile ? runAndRelease(profile, p.database, sampleRowsSql(table, p.dbType)) : Promise.reject(new Error("no connection"))),
  };
  const context = (version: string) => ({
    conn: chosen,
    dbType: p.dbType,
    version,
    tables,
    schemaMap: p.schemaMap,
    includeSql,
    code: p.code,
    question,
    schemaLabel: t.aiPanelSchemaLabel,
    sampleLabel: t.aiPanelSampleLabel,
  });
  const ready = !!chosen && question.trim() !== "";
  const estimate = estimateChars(context(""));

  const copy = (text: string, place: string) => {
    navigator.clipboard.writeText(text).then(
      () => setCopied(place),
      (e) => console.error("[ai] copy:", e),
    );
  };
  const insert = () => {
    p.onInsertToEditor(extractSql(answer));
    setInserted(true);
  };

  const send = async () => {
    if (!chosen || question.trim() === "" || sending) return;
    const controller = new AbortController();
    abort.current = controller;
    setSending(true);
    setError("");
    setAnswer("");
    setAnswerOpen(true);
    let version = "";
    const vsql = versionSql(p.dbType);
    if (vsql && profile) version = await runAndRelease(profile, p.database, vsql).then(versionOfResult, () => "");
    const messages = await buildAiMessages(context(version), sources);
    if (controller.signal.aborted) return;
    try {
      const text = await aiQuery(
        { baseUrl: chosen.baseUrl, apiType: chosen.apiType, token: chosen.token, username: chosen.username || null, model: chosen.model, messages },
        controller.signal,
      );
      setAnswer(text);
    } catch (e) {
      if (e === AI_QUERY_STOPPED) return;
      setError(serverErrorText(e));
    }
    setSending(false);
  };

  const showPreview = async () => {
    if (!chosen || question.trim() === "") return;
    setPreview(previewText(chosen, await buildAiMessages(context(""), sources)));
  };

  const header = (
    <div className="ai-panel-head">
      <Icon name="ai-generate-2" /> <b>{t.aiPanelTitle}</b>
      <span className="grow" />
      <button className="modal-x" onClick={p.onClose} data-testid="ai-panel-close">
        ✕
      </button>
    </div>
  );

  if (aiList.length === 0) {
    return (
      <div className="ai-panel" data-testid="ai-panel">
        {header}
        <div className="ai-panel-body">
          <div className="text-muted">{t.aiPanelNoConns}</div>
          <button
            className="btn btn-primary"
            onClick={() => {
              p.onClose();
              useAppStore.getState().openSettingsModal("ai");
            }}
            data-testid="ai-panel-go-settings"
          >
            {t.aiPanelGoSettings}
          </button>
        </div>
      </div>
    );
  }

  return (
    <div className="ai-panel" data-testid="ai-panel">
      {header}
      <div className="ai-panel-body">
        <button className="ai-section-head" onClick={() => setQuestionOpen(!questionOpen)}>
          {questionOpen ? "▾" : "▸"} {t.aiPanelQuestion.toUpperCase()}
          {!questionOpen && question.trim() && <span className="ai-summary"> {questionSummary(question)}</span>}
        </button>
        {questionOpen && (
          <div className="ai-section">
            <label className="ai-label">{t.aiPanelSelectConn}</label>
            <select className="input" value={chosenId} onChange={(e) => setChosenId(e.target.value)} data-testid="ai-panel-conn">
              {aiList.map((c) => (
                <option key={c.id} value={c.id}>
                  {formOf(c).name}
                </option>
              ))}
            </select>
            <label className="ai-label">{t.aiPanelQuestion}</label>
            <textarea className="input ai-question" value={question} placeholder={t.aiPanelQuestionPh} onChange={(e) => setQuestion(e.target.value)} data-testid="ai-panel-question" />
            {p.code.trim() !== "" && (
              <label className="ai-check">
                <input type="checkbox" checked={includeSql} onChange={(e) => setIncludeSql(e.target.checked)} data-testid="ai-panel-include-sql" /> {t.aiPanelIncludeSql}
              </label>
            )}
            {chosen?.sendSchema && (
              <div className="ai-tables">
                <label className="ai-label">{t.tablesLabel}</label>
                <div className="ai-hint">{t.aiPanelTablesHint}</div>
                <div className="ai-chips">
                  {tables.map((name) => (
                    <span className="ai-chip" key={name} data-testid="ai-panel-chip">
                      {name}
                      <button onClick={() => setTables(tables.filter((x) => x !== name))}>×</button>
                    </span>
                  ))}
                  {p.allTables
                    .filter((name) => !tables.includes(name))
                    .map((name) => (
                      <button className="ai-chip-add" key={name} onClick={() => setTables([...tables, name])}>
                        + {name}
                      </button>
                    ))}
                  <button
                    className="ai-chip-add"
                    onClick={async () => {
                      const name = (await promptDialog({ title: t.dlgAddAiTable, message: t.aiPanelAddTable }))?.trim();
                      if (name) setTables((cur) => (cur.includes(name) ? cur : [...cur, name]));
                    }}
                  >
                    {t.aiPanelAddTable}
                  </button>
                </div>
              </div>
            )}
            {chosen?.sendDataSample && tables.length > 0 && <div className="ai-warning">{t.aiConnSampleWarning}</div>}
            <div className="ai-buttons">
              <button className="btn btn-default" disabled={!ready} onClick={() => void showPreview()} data-testid="ai-panel-preview">
                <Icon name="search" /> {t.aiPanelPreview}
              </button>
              {estimate > 0 && <span className="ai-hint">~{fill(t.aiPanelPreviewChars, { n: formatNumber(estimate) })}</span>}
            </div>
            <button className="btn btn-primary" disabled={!ready || sending} onClick={() => void send()} data-testid="ai-panel-send">
              {sending ? t.sendingNote : t.aiPanelSend}
            </button>
          </div>
        )}
        <button className="ai-section-head" onClick={() => setAnswerOpen(!answerOpen)} data-testid="ai-panel-answer-head">
          {answerOpen ? "▾" : "▸"} {t.aiPanelResponse.toUpperCase()}
        </button>
        {answerOpen && (
          <div className="ai-section" data-testid="ai-panel-answer-section">
            {sending ? (
              <div>
                <span className="spinner" /> {t.sendingNote}
              </div>
            ) : error ? (
              <div className="ai-error" data-testid="ai-panel-error">
                {t.aiPanelError} {error}
              </div>
            ) : answer ? (
              <>
                <div className="ai-answer" data-testid="ai-panel-answer">
                  {answer}
                </div>
                <div className="ai-buttons">
                  <button className="btn btn-default" onClick={() => copy(answer, "answer")}>
                    {copied === "answer" ? "✓ " + t.copied : t.copy}
                  </button>
                  <button className="btn btn-primary" onClick={insert} data-testid="ai-panel-insert">
                    {inserted ? "✓ " + t.aiPanelInserted : t.aiPanelCopyToEditor}
                  </button>
                  <button className="btn btn-default" onClick={() => setFullOpen(true)} data-testid="ai-panel-full">
                    ⤢ {t.aiPanelViewFull}
                  </button>
                  <button
                    className="btn btn-default"
                    onClick={() => {
                      setAnswer("");
                      setError("");
                    }}
                  >
                    {t.clear}
                  </button>
                </div>
              </>
            ) : (
              <i className="text-muted">{t.aiPanelAnswerHere}</i>
            )}
          </div>
        )}
      </div>
      {preview !== null && (
        <AiTextWindow title={t.aiPanelPreviewTitle} text={preview} onClose={() => setPreview(null)} testid="ai-preview">
          <button className="btn btn-default" onClick={() => copy(preview, "preview")}>
            {copied === "preview" ? "✓ " + t.copied : t.copy}
          </button>
        </AiTextWindow>
      )}
      {fullOpen && (
        <AiTextWindow title={t.aiPanelResponseModalTitle} text={answer} onClose={() => setFullOpen(false)} testid="ai-full">
          <button className="btn btn-default" onClick={() => copy(answer, "full")}>
            {copied === "full" ? "✓ " + t.copied : t.copy}
          </button>
          <button
            className="btn btn-primary"
            onClick={() => {
              insert();
              setFullOpen(false);
            }}
          >
            {t.aiPanelCopyToEditor}
          </button>
        </AiTextWindow>
      )}
    </div>
  );
}

function AiTextWindow(props: { title: string; text: string; onClose(): void; testid: string; children: React.ReactNode }) {
  const t = useTexts();
  return (
    <div className="modal-backdrop ai-window-backdrop" onMouseDown={(e) => e.target === e.currentTarget && props.onClose()}>
      <div className="modal-box ai-window" data-testid={props.testid}>
        <div className="modal-head">{props.title}</div>
        <div className="modal-body">
          <div className="ai-hint">{fill(t.aiPanelPreviewChars, { n: formatNumber(props.text.length) })}</div>
          <pre className="ai-window-text" data-testid={`${props.testid}-text`}>
            {props.text}
          </pre>
        </div>
        <div className="modal-foot">
          {props.children}
          <button className="btn btn-default" onClick={props.onClose}>
            {t.close}
          </button>
        </div>
      </div>
    </div>
  );
}
