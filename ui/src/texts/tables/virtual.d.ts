// One language's table, made at build time by vite.config.ts.
declare module "virtual:texts/*" {
  const table: import("..").Texts;
  export default table;
}
