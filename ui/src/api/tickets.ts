// Typed calls of the support-ticket commands.
import { invoke } from "../ipc";

export interface NewTicket {
  title: string;
  description: string;
  reporterEmail: string;
  reporterName: string;
  priority: string;
  category: "bug" | "change_request";
  viewUsed: string | null;
  appVersion: string;
  osName: string;
}

export interface TicketResponse {
  ticket_id?: string;
  url?: string;
  status?: string;
}

// Asked when the ticket dialog opens, ahead of any send; its answer is not used.
export const warmTicketEndpoint = () => invoke<void>("warm_ticket_endpoint");

export const submitTicket = (ticket: NewTicket) => invoke<TicketResponse>("submit_ticket", { ...ticket });
