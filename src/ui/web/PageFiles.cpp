// The station page's script and style sheet, served by the program itself:
// the page needs nothing from any other machine.
#include "ui/web/StationSite.h"

namespace tolvane::web {

// Asks for /state.json about once a second and draws what changed. Every
// text goes in as text (textContent), never as markup.
const char* const kStationScript = R"JS("use strict";
(function () {
  const body = document.querySelector("#board tbody");
  const recent = document.querySelector("#recent tbody");
  const live = document.getElementById("live");
  let shown = -1;

  function rowOf(p) {
    let tr = document.getElementById("row-" + p.id);
    if (tr) return tr;
    tr = document.createElement("tr");
    tr.id = "row-" + p.id;
    for (let c = 0; c < p.cells.length; c++) {
      const td = document.createElement("td");
      td.className = "c" + c;
      if (c === 3) {
        const bar = document.createElement("progress");
        bar.max = 100;
        td.append(bar, " ");
      }
      td.append(document.createElement("span"));
      tr.append(td);
    }
    body.append(tr);
    return tr;
  }

  function draw(s) {
    document.getElementById("counts").textContent = s.counts_text;
    const seen = new Set();
    for (const p of s.ports) {
      const tr = rowOf(p);
      seen.add(tr.id);
      tr.dataset.port = p.port;
      tr.className = "tone-" + p.tone;
      for (let c = 0; c < p.cells.length; c++) {
        const td = tr.children[c];
        td.querySelector("span").textContent = p.cells[c];
        if (p.tips[c]) td.title = p.tips[c]; else td.removeAttribute("title");
      }
      const bar = tr.children[3].querySelector("progress");
      bar.hidden = p.percent < 0;
      bar.value = Math.max(0, p.percent);
    }
    for (const tr of Array.from(body.children)) {
      if (!seen.has(tr.id)) tr.remove();
    }
    let text = s.record.text;
    if (s.record.recent_problem) text += " Its last rows cannot be read: " + s.record.recent_problem;
    document.getElementById("record-state").textContent = text;
    const rows = s.recent.map(function (r) {
      const tr = document.createElement("tr");
      tr.className = "outcome-" + r.outcome;
      for (const v of [r.started_at, r.port, r.unit, r.file, r.outcome, r.reason]) {
        const td = document.createElement("td");
        td.textContent = v;
        tr.append(td);
      }
      return tr;
    });
    recent.replaceChildren(...rows);
  }

  async function poll() {
    try {
      const answer = await fetch("state.json", { cache: "no-store", credentials: "same-origin" });
      if (!answer.ok) throw new Error("HTTP " + answer.status);
      const s = await answer.json();
      if (s.version !== shown) {
        shown = s.version;
        draw(s);
      }
      live.textContent = s.running ? "Live" : "The run has ended";
      live.className = "live";
    } catch (e) {
      live.textContent = "No answer from the station (" + e.message + "); asking again";
      live.className = "live lost";
    }
    setTimeout(poll, 1000);
  }
  poll();
})();
)JS";

// Results in colour and in words; large enough to read on a tablet at arm's length.
const char* const kStationStyle = R"CSS(body {
  font-family: "DejaVu Sans", system-ui, sans-serif;
  margin: 1rem 1.5rem;
  color: #1b1b1b;
  background: #fafafa;
}
h1 { font-size: 1.5rem; margin: 0 0 0.25rem; }
h2 { font-size: 1.15rem; margin: 1.5rem 0 0.5rem; }
header p { margin: 0.2rem 0; color: #444; }
.live { font-size: 0.9rem; color: #2e6b2e; }
.live.lost { color: #a00000; font-weight: bold; }
#counts { font-size: 1.1rem; font-weight: bold; white-space: pre-wrap; }
table { border-collapse: collapse; width: 100%; }
th, td { text-align: left; padding: 0.4rem 0.6rem; border-bottom: 1px solid #ddd; vertical-align: middle; }
th { background: #eee; }
#board td { font-size: 1.05rem; }
#board progress { width: 7rem; height: 1rem; vertical-align: middle; }
tr.tone-busy td.c4, tr.tone-busy td.c2 { color: #00468c; }
tr.tone-good td.c4 { color: #fff; background: #2e7d32; font-weight: bold; }
tr.tone-current td.c4 { color: #fff; background: #00796b; font-weight: bold; }
tr.tone-bad td.c4 { color: #fff; background: #b71c1c; font-weight: bold; }
#recent td { font-size: 0.9rem; }
#recent tr.outcome-loaded td:nth-child(5) { color: #2e7d32; }
#recent tr.outcome-already_current td:nth-child(5) { color: #00796b; }
#recent tr:not(.outcome-loaded):not(.outcome-already_current):not(.outcome-identified) td:nth-child(5) { color: #b71c1c; }
)CSS";

}  // namespace tolvane::web
