// The create-table dialog, opened by the workspace's "+ New table" and the
// tree's database menu.
export { CreateTableDialog, type CreateTableProps } from "./CreateTableDialog";
