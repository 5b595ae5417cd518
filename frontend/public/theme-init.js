// Runs before any style sheet so that the first paint already has the saved theme.
(function () {
  var theme = "dark";
  try {
    if (window.localStorage.getItem("pivora-theme") === "light") theme = "light";
  } catch (error) {
    theme = "dark";
  }
  var fallback = theme === "light" ? "#f0f1f3" : "#101210";
  var root = document.documentElement;
  root.setAttribute("data-theme", theme);
  root.style.background = "var(--bg, " + fallback + ")";
  var meta = document.querySelector('meta[name="theme-color"]');
  if (meta) meta.setAttribute("content", fallback);
})();
