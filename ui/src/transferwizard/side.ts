// One side of a transfer: its connection, database and what was read of it.
import { formatNumber } from "../texts/format";

export interface Side {
  connId: string;
  database: string;
  databases: string[];
  version: string;
  loading: boolean;
  // The database chosen on the connection before, kept once the new
  // connection's list shows it holds one of that name.
  wanted?: string;
}

export const emptySide = (connId = "", database = ""): Side => ({ connId, database, databases: [], version: "", loading: false });
export const num = (n: number) => formatNumber(n);

