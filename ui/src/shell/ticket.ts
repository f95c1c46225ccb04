// The ticket form's rules: what it checks and what it sends.
export function osNameFrom(userAgent: string): string {
  if (userAgent.includes("Win")) return "Windows";
  if (userAgent.includes("Mac")) return "macOS";
  if (userAgent.includes("Linux")) return "Linux";
  return "Unknown";
}

export function reporterNameFrom(email: string): string {
  const at = email.indexOf("@");
  return (at < 0 ? email : email.slice(0, at)).replace(/[._-]/g, " ");
}

export function ticketDescription(o: {
  description: string;
  viewUsed?: string;
  viewUsedLabel: string;
  context: string;
  contextLabel: string;
  contextName: string;
}): string {
  const parts = [o.description.trim()];
  if (o.viewUsed) parts.push(`\n---\n${o.viewUsedLabel}: ${o.viewUsed}`);
  if (o.context !== "general") parts.push(`${o.contextLabel}: ${o.contextName}`);
  return parts.filter((p) => p !== "").join("\n");
}

export type TicketError = "ticketErrRequired" | "ticketErrEmail" | null;
export function ticketError(title: string, description: string, email: string): TicketError {
  if (!title.trim() || !description.trim()) return "ticketErrRequired";
  if (!email.trim()) return "ticketErrEmail";
  return null;
}
