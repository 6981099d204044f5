// The pages work without this script; it adds drag-and-drop on the upload page, the progress
// panel while an analysis runs and, inside the desktop window, opening reports and links
// through the window.
"use strict";

(function () {
  function onReady(fn) {
    if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", fn);
    else fn();
  }

  // Upload page: dropping a file onto the zone fills the file field.
  function setupDropzone() {
    var zone = document.getElementById("dropzone");
    var input = document.getElementById("file");
    var chosen = document.getElementById("file-chosen");
    if (!zone || !input) return;
    function show() {
      if (chosen) chosen.textContent = input.files && input.files.length ? input.files[0].name : "";
    }
    input.addEventListener("change", show);
    ["dragenter", "dragover"].forEach(function (type) {
      zone.addEventListener(type, function (e) {
        e.preventDefault();
        zone.classList.add("dragging");
      });
    });
    ["dragleave", "drop"].forEach(function (type) {
      zone.addEventListener(type, function () { zone.classList.remove("dragging"); });
    });
    zone.addEventListener("drop", function (e) {
      e.preventDefault();
      if (!e.dataTransfer || !e.dataTransfer.files.length) return;
      input.files = e.dataTransfer.files;
      show();
    });
  }

  // Inside the desktop window the bridge opens reports with the system's viewer and links in
  // the default browser.
  function setupBridge() {
    var bridge = window.halvenorBridge;
    if (!bridge) return;
    document.querySelectorAll(".report-download").forEach(function (a) { a.hidden = true; });
    document.querySelectorAll(".open-report").forEach(function (button) {
      button.hidden = false;
      button.addEventListener("click", function () {
        var message = button.parentNode.querySelector(".bridge-message");
        Promise.resolve(bridge.open_report(button.getAttribute("data-report-id"))).then(function (ok) {
          if (message) message.textContent = ok ? "" : "The report could not be opened.";
        }, function () {
          if (message) message.textContent = "The report could not be opened.";
        });
      });
    });
    document.addEventListener("click", function (e) {
      var link = e.target.closest ? e.target.closest("a.external") : null;
      if (!link) return;
      e.preventDefault();
      bridge.open_url(link.href);
    });
  }

  // Mapping page: while the analysis form is posted (the page stays until the result arrives),
  // the panel shows the stage the server reports for this upload and the time since the post.
  function setupProgress() {
    var form = document.getElementById("mapping-form");
    var panel = document.getElementById("progress");
    var stage = document.getElementById("progress-stage");
    var time = document.getElementById("progress-time");
    if (!form || !panel || !stage || !time || !window.fetch) return;
    var timers = [];
    function stop() {
      timers.forEach(clearInterval);
      timers = [];
    }
    form.addEventListener("submit", function () {
      var token = form.elements.token ? form.elements.token.value : "";
      var started = Date.now();
      var asking = false;
      stop();
      stage.textContent = "Starting the analysis";
      panel.hidden = false;
      function tick() {
        time.textContent = ((Date.now() - started) / 1000).toFixed(1) + " s";
      }
      function poll() {
        if (asking) return;
        asking = true;
        fetch("/progress/" + encodeURIComponent(token), { cache: "no-store" })
          .then(function (r) { return r.ok ? r.json() : null; })
          .then(function (p) {
            if (p && p.running && p.label) stage.textContent = p.label;
          }, function () {})
          .then(function () { asking = false; });
      }
      tick();
      poll();
      timers.push(setInterval(tick, 100), setInterval(poll, 200));
    });
    // Back from the result page: the page is shown again as it was left, without the panel.
    window.addEventListener("pageshow", function (e) {
      if (!e.persisted) return;
      stop();
      panel.hidden = true;
    });
  }

  // Mapping page: each preview column's heading shows the role the form gives it now.
  function setupMapping() {
    var form = document.getElementById("mapping-form");
    if (!form) return;
    var headings = form.querySelectorAll("#preview th[data-column]");
    function update() {
      var roles = {};
      form.querySelectorAll("select[data-metric-label]").forEach(function (select) {
        if (select.value && !roles[select.value]) roles[select.value] = ["metric", select.getAttribute("data-metric-label")];
      });
      form.querySelectorAll("input[name=params]").forEach(function (box) {
        if (box.checked && !roles[box.value]) roles[box.value] = ["input", "input"];
      });
      headings.forEach(function (th) {
        var role = roles[th.getAttribute("data-column")] ||
          (th.hasAttribute("data-ignored") ? ["ignored", "ignored"] : ["unused", "not used"]);
        th.className = "role-" + role[0];
        th.querySelector(".role").textContent = role[1];
      });
    }
    form.addEventListener("change", update);
  }

  // Result page: the recommended inputs go to the clipboard in one click.
  function setupCopy() {
    if (!navigator.clipboard) return;
    document.querySelectorAll(".copy-inputs").forEach(function (button) {
      var block = document.getElementById(button.getAttribute("data-copy"));
      var note = button.parentNode.querySelector(".copy-note");
      if (!block) return;
      button.hidden = false;
      button.addEventListener("click", function () {
        navigator.clipboard.writeText(block.textContent).then(function () {
          if (note) note.textContent = "Copied.";
        }, function () {
          if (note) note.textContent = "Select the block and copy it with Ctrl+C.";
        });
      });
    });
  }

  onReady(function () {
    setupDropzone();
    setupMapping();
    setupCopy();
    setupBridge();
    setupProgress();
  });
})();
