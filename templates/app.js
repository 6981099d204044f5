// The pages work without this script; it adds drag-and-drop on the upload page and, inside
// the desktop window, opening reports and links through the window.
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

  onReady(function () {
    setupDropzone();
    setupBridge();
  });
})();
