// The transfer wizard's state and its back-end calls: each side's database
// list and server version, the source's objects, the plan whenever what it
// depends on changes, and the run with its progress events.
import { useEffect, useMemo, useReducer, useRef } from "react";
import { listFunctions, listTables, listViews } from "../api/catalog";
import { transferPlan, transferTables, transferViewsFunctions, type Report, type Routine } from "../api/transfer";
import { listen, type Unlisten } from "../ipc";
import { useAppStore } from "../store/appStore";
import type { Connection, Tab } from "../store/types";
import { fetchServerVersion } from "../structure/columnTypes";
import { confirmDialog } from "../shell/dialogs";
import { serverErrorText } from "../shell/errorText";
import { useLatest } from "../shell/hooks/useLatest";
import { useDatabases } from "../shell/hooks/useDatabases";
import { fill, type Texts } from "../texts";
import { sameDatabase, transferOptions, type Progress } from "./rules";
import { initialTransferState, selection, sidesReady, transferReducer, type SideName, type TransferAction } from "./state";

export function useTransferWizard(tab: Tab, t: Texts) {
  const connections = useAppStore((st) => st.connections);
  const tabTables = useMemo(() => [...(tab.tables ?? []), ...(tab.table ? [tab.table] : [])], [tab.tables, tab.table]);
  const [s, dispatch] = useReducer(transferReducer, null, () =>
    initialTransferState({
      srcConnId: tab.connectionId || connections[0]?.id || "",
      srcDatabase: tab.database ?? "",
      dstConnId: tab.targetConnectionId ?? "",
      dstDatabase: tab.targetDatabase ?? "",
      tables: tabTables,
    }),
  );
  const srcConn = connections.find((c) => c.id === s.src.connId);
  const dstConn = connections.find((c) => c.id === s.dst.connId);
  const planSeq = useRef(0);

  // Each side is read again when its connection changes, not on a reload of the profiles.
  const sides = useLatest({ src: srcConn, dst: dstConn });
  useEffect(() => loadSide(sides.current.src, "src", dispatch), [s.src.connId, sides]);
  useEffect(() => loadSide(sides.current.dst, "dst", dispatch), [s.dst.connId, sides]);
  const listed = (side: SideName) => (list: string[]) => dispatch({ type: "sideDatabases", side, list, profileDb: sides.current[side]?.database ?? undefined });
  useDatabases(srcConn, { list: listed("src") });
  useDatabases(dstConn, { list: listed("dst") });

  const picked = selection(s);

  async function loadObjects() {
    if (!srcConn || !sidesReady(s)) return;
    const database = s.src.database;
    dispatch({ type: "objectsLoading" });
    try {
      const [tables, views, routines] = await Promise.all([
        listTables(srcConn, database),
        listViews(srcConn, database).catch(() => [] as string[]),
        listFunctions(srcConn, database).catch(() => [] as Routine[]),
      ]);
      dispatch({ type: "objectsListed", tables, views, routines, keep: tabTables });
    } catch {
      // the lists stay as they were
      dispatch({ type: "objectsFailed" });
    }
  }

  // The plan, worked out again whenever what it depends on changes.
  const planKey = JSON.stringify([s.src.connId, s.dst.connId, s.src.database, s.dst.database, picked.tables, s.options, s.mode, s.extraCollations, s.planRound]);
  // The key holds the plan's inputs by value; the objects behind it are read through a ref.
  const planInputs = useLatest({ srcConn, dstConn, s, picked, t });
  useEffect(() => {
    if (s.step !== 3) return;
    const { srcConn, dstConn, s: now, picked, t } = planInputs.current;
    if (!srcConn || !dstConn || !now.src.database || picked.tables.length === 0) {
      dispatch({ type: "planCleared" });
      return;
    }
    const seq = ++planSeq.current;
    dispatch({ type: "planLoading" });
    transferPlan(srcConn, now.src.database, picked.tables, dstConn, transferOptions(now.options, now.mode, {}), now.extraCollations, now.dst.database).then(
      (plan) => seq === planSeq.current && dispatch({ type: "planRead", plan }),
      (e) => seq === planSeq.current && dispatch({ type: "planFailed", message: `${t.dtPlanFailed}: ${serverErrorText(e)}` }),
    );
  }, [s.step, planKey, planInputs]);

  const sameEnds = sameDatabase(srcConn, s.src.database, dstConn, s.dst.database);

  async function start() {
    if (!srcConn || !dstConn || !s.dst.database || !picked.any || sameEnds) return;
    const { options, mode, collationMap } = s;
    const from = s.src.database;
    const to = s.dst.database;
    if (options.dropTargetObjectsBeforeCreate) {
      const message = fill(t.dtConfirmDropTargets, { target: `${dstConn.name} / ${to}` });
      if (!(await confirmDialog({ title: t.dtDropTargets, message, danger: true }))) return;
    }
    dispatch({ type: "transferStarted" });
    let unlisten: Unlisten | null = null;
    try {
      unlisten = await listen<Progress & { table: string }>("transfer-progress", (ev) => dispatch({ type: "transferProgress", key: ev.payload.table, progress: ev.payload }));
      const reports: Report[] = [];
      if (picked.tables.length > 0) reports.push(...(await transferTables(srcConn, from, picked.tables, dstConn, to, transferOptions(options, mode, collationMap))));
      const stop = !options.continueOnError && reports.some((r) => r.error);
      if (!stop && (mode === "full" || mode === "structure") && picked.views.length + picked.routines.length > 0)
        reports.push(
          ...(await transferViewsFunctions(srcConn, from, picked.views, picked.routines, dstConn, to, {
            dropIfExists: options.dropTargetObjectsBeforeCreate,
            continueOnError: options.continueOnError,
            adjustDefiner: options.adjustDefiner,
            collationMap,
          })),
        );
      dispatch({ type: "transferDone", reports });
    } catch (e) {
      dispatch({ type: "transferFailed", message: serverErrorText(e) });
    } finally {
      unlisten?.();
    }
  }

  return { s, dispatch, srcConn, dstConn, picked, sameEnds, loadObjects, start };
}

function loadSide(conn: Connection | undefined, side: SideName, dispatch: (a: TransferAction) => void) {
  if (!conn) return;
  dispatch({ type: "sideLoading", side });
  fetchServerVersion(conn).then((version) => dispatch({ type: "sideVersion", side, version }));
}
