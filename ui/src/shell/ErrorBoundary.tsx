import { Component, type ErrorInfo, type ReactNode } from "react";
import { currentTexts } from "../texts";

// Keeps a failing part of the page from blanking the window.
export class ErrorBoundary extends Component<{ label?: string; children: ReactNode }, { error: Error | null }> {
  state = { error: null as Error | null };

  static getDerivedStateFromError(error: Error) {
    return { error };
  }

  componentDidCatch(error: Error, info: ErrorInfo) {
    console.error("ErrorBoundary caught:", this.props.label, error, info.componentStack);
  }

  render() {
    const { error } = this.state;
    if (!error) return this.props.children;
    const t = currentTexts();
    return (
      <div className="error-panel" role="alert">
        <div className="error-panel-title">
          {t.ebTitle}
          {this.props.label ? ` (${this.props.label})` : ""}
        </div>
        <div className="error-msg">{String(error.message ?? error)}</div>
        {error.stack && <pre className="error-panel-stack error-msg">{error.stack}</pre>}
        <button className="btn btn-default" onClick={() => this.setState({ error: null })}>
          {t.ebRetry}
        </button>
      </div>
    );
  }
}
