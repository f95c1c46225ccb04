// The start sheet: the cascade's order, then what the shell, the connection
// manager and the tree draw. A screen's own sheet is imported by the modules
// that draw it and loads with their chunk, in its layer of theme/layers.css.
import "./layers.css";
import "../connections/connections.css";
import "../sidebar/treeDialogs.css";
import "../sidebar/sidebar.css";
import "../shell/shell.css";
import "./theme.css";
