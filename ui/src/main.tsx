import { render } from 'preact';
import './styles/app.css';
import { Api } from './bridge_api';
import { Bridge } from './bridge';
import { installHostGlue } from './host';
import { AppRoot } from './screens/AppRoot';
import { captureClipAtStart } from './clip';
import { pageTexts, setTexts } from './texts';

// A public note address is opened over the socket that needs no device (the visitor may have no
// account here); if the core finds no public note in it, the application gets its own socket.
const publicAddress = location.hash.startsWith('#/s/') && !Bridge.inHost();
const api = new Api(Bridge.forPage(publicAddress ? 'public' : 'app'));
const openApp = publicAddress
  ? () => {
      api.bridge.close();
      const app = new Api(Bridge.forPage('app'));
      handle.call = (method: string, params?: Record<string, unknown>) => app.bridge.call(method, params);
      return app;
    }
  : () => api;
// Inside the desktop host: the window's title bar lies over the content (the layout leaves
// room), closing saves first, deep links and downloads are relayed.
installHostGlue(api);
// A handle for automation and the developer console: calls go through this page's session, which
// any script of the page's own origin could drive through the interface anyway.
const handle = {
  call: (method: string, params?: Record<string, unknown>) => api.bridge.call(method, params),
};
(window as unknown as { quillmark: unknown }).quillmark = handle;
// A clip address is taken up before anything reads the address or is drawn.
const start = () => {
  void captureClipAtStart(api).finally(() =>
    render(<AppRoot api={api} openApp={openApp} />, document.getElementById('app')!),
  );
};
// The texts come with the page; a page served without them asks the core once.
const embedded = pageTexts();
if (embedded) {
  setTexts(embedded);
  start();
} else {
  api.getTexts().then(
    (table) => {
      setTexts(table);
      start();
    },
    (e) => console.error('[ui] texts request failed', e),
  );
}
