// A module script: the browser runs it only when the server labels it with a
// JavaScript media type. It reports what it saw into the page itself.
const status = document.getElementById('status');
status.textContent = `Module script ran at ${new Date().toLocaleTimeString()}.`;
document.body.dataset.script = 'ran';

window.addEventListener('load', () => {
  const logo = document.getElementById('logo');
  document.body.dataset.image = logo.complete && logo.naturalWidth > 0 ? 'loaded' : 'missing';
  const theme = getComputedStyle(document.documentElement).getPropertyValue('--sample-theme');
  document.body.dataset.style = theme.trim() === 'velmar' ? 'applied' : 'missing';
});
