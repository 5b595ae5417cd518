// Tries what the page policy must refuse: an inline script no hash lists, and a request to
// another local origin.
window.__UNLISTED_RAN__ = false;
const script = document.createElement("script");
script.textContent = "window.__UNLISTED_RAN__ = true;";
document.head.appendChild(script);
window.__FOREIGN_FETCH__ = (url) =>
  fetch(url).then(
    () => "reached",
    () => "refused",
  );
