// The system browser lands here after a provider sign-in started by the desktop application.
// The page hands the provider's answer, unchanged, to the application through its deep link;
// it keeps nothing (the one-time code is useless without the verifier the application holds).
addEventListener('load', () => {
  const link = 'quillmark://auth-callback' + location.search + location.hash;
  const params = (text) => new URLSearchParams(text.replace(/^[?#]/, ''));
  const failed = [params(location.search), params(location.hash)].some(
    (p) => p.has('error') || p.has('error_description'),
  );
  if (failed) {
    document.getElementById('done').hidden = true;
    document.getElementById('failed').hidden = false;
  }
  const open = document.getElementById('open-app');
  open.href = link;
  location.href = link;
  // Shown after the attempt, for when the browser did not hand the link over.
  open.hidden = false;
  // A tab the page did not open itself may refuse to close; the text says it can be closed.
  setTimeout(() => window.close(), 1500);
});
