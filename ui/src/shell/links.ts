// Addresses the Help menu and the about dialog open in the system browser.
export const DOCS_URL = "https://quorsql.app/docs";
export const SITE_URL = "https://quorsql.app";
