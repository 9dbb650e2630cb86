import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { Splash } from "./app/Splash";

const root = document.getElementById("root");
if (!root) throw new Error("splashscreen.html has no #root element");

createRoot(root).render(
  <StrictMode>
    <Splash />
  </StrictMode>,
);
