// The smallest screen the interface's own React can draw: a heading and a
// line. bench/memory/run bundles it as the interface is built (production
// React, ASCII escapes) and shows it in floor_window beside the program.
import { createRoot } from "react-dom/client";
import { useState } from "react";

function Screen() {
  const [saved] = useState(1);
  return (
    <main>
      <h1>Connections</h1>
      <p>{saved} saved</p>
    </main>
  );
}

createRoot(document.getElementById("root")).render(<Screen />);
