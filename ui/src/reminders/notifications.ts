// Due reminders in the window: the toast with "Atvērt", and a system notification where the
// browser allows one. The core decides what is due and writes the texts; this only shows them.
import type { Api, ReminderDue } from '../bridge_api';
import { showToast } from '../shell/dialogs';

/** Asks the browser for permission to notify, only while the user has not decided yet. */
export function askNotificationPermission(): void {
  if (typeof Notification === 'undefined' || Notification.permission !== 'default') return;
  try {
    void Notification.requestPermission().catch(() => {});
  } catch {
    // Older engines take a callback instead of returning a promise; a refusal only means no
    // system notifications, the toast still comes.
  }
}

/** The reminders view with the note selected (the route listens to the address). */
function openRoute(route: string): void {
  if (location.hash !== route) location.hash = route;
}

function notify(due: ReminderDue): void {
  if (typeof Notification === 'undefined' || Notification.permission !== 'granted') return;
  try {
    const n = new Notification(due.notification.title, { body: due.notification.body, tag: due.notification.tag });
    n.onclick = () => {
      window.focus();
      openRoute(due.route);
      n.close();
    };
  } catch (e) {
    console.error('[reminders] notification failed', e);
  }
}

/** Shows every reminder the core announces; returns the unsubscribe function. Each one gets
 * its own notification; the toast shows the last of several. */
export function showDueReminders(api: Api): () => void {
  return api.on('reminderDue', (due) => {
    notify(due);
    showToast(due.toast.message, { label: due.toast.action, run: () => openRoute(due.route) });
  });
}
