// Applies the saved theme before the styles load, so the first frame already has its colours.
(() => {
  let theme = "dark";
  try {
    if (window.localStorage.getItem("pivora-theme") === "light") theme = "light";
  } catch (e) {
    // An unavailable store keeps the dark default.
  }
  const fallback = theme === "light" ? "#f0f1f3" : "#101210";
  const root = document.documentElement;
  root.dataset.theme = theme;
  root.style.background = "var(--background, " + fallback + ")";
  const meta = document.querySelector('meta[name="theme-color"]');
  if (meta) meta.setAttribute("content", fallback);
})();
