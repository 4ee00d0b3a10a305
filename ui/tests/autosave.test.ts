// The save rules of an open note, against a stand-in for the core's saveNote and a fake editor.
import { describe, it, mock } from 'node:test';
import assert from 'node:assert/strict';
import { Autosave, type Stored } from '../src/editor_pane/autosave.ts';
import type { EditorApi } from '../src/editor_pane/autosave.ts';

type Call = {
  base: Stored;
  changes: { title?: string; content?: string };
  /** `stored`: the body as the core stores it (by default what was sent). */
  answer: (ok: boolean, stored?: string) => void;
};

function setup() {
  const calls: Call[] = [];
  const api = {
    saveNote: (_id: string, base: Stored, title?: string | null, content?: string | null) => {
      const changes: { title?: string; content?: string } = {};
      if (title != null) changes.title = title;
      if (content != null) changes.content = content;
      return new Promise((resolve, reject) =>
        calls.push({
          base,
          changes,
          answer: (ok, stored) =>
            ok
              ? resolve({
                  note: null,
                  conflictCopy: null,
                  deleted: false,
                  stored: { title: changes.title ?? base.title, content: stored ?? changes.content ?? base.content },
                })
              : reject(new Error('down')),
        }),
      );
    },
  } as unknown as EditorApi;
  const view = { body: '<p>a</p>', title: 'T' };
  let asked = 0;
  const autosave = new Autosave(api, 'n1', { title: 'T', content: '<p>a</p>' }, {
    body: () => view.body,
    title: () => view.title,
    showBody: (html) => (view.body = html),
    showTitle: (t) => (view.title = t),
  });
  autosave.onSettled = () => asked++;
  // Lets the promise callbacks of an answered save run.
  const settle = () => new Promise((r) => setImmediate(r));
  return { calls, view, autosave, asked: () => asked, settle };
}

describe('autosave', () => {
  it('a stored version passed over while pending is asked for again once settled, and only then', async () => {
    mock.timers.enable({ apis: ['setTimeout'] });
    try {
      const { calls, view, autosave, asked, settle } = setup();
      view.body = '<p>ab</p>';
      autosave.edited(true);
      autosave.apply({ title: 'T', content: '<p>theirs</p>' });
      assert.equal(view.body, '<p>ab</p>');
      mock.timers.tick(400);
      assert.deepEqual(calls[0].changes, { content: '<p>ab</p>' });
      assert.deepEqual(calls[0].base, { title: 'T', content: '<p>a</p>' });
      calls[0].answer(true);
      await settle();
      assert.equal(asked(), 1);

      // A save with nothing passed over does not ask again.
      view.title = 'T2';
      autosave.edited(false);
      mock.timers.tick(400);
      calls[1].answer(true);
      await settle();
      assert.equal(asked(), 1);

      // An edit undone before the timer writes nothing, but the version passed over is still due.
      view.title = 'T3';
      autosave.edited(false);
      autosave.apply({ title: 'T2', content: '<p>theirs</p>' });
      view.title = 'T2';
      mock.timers.tick(400);
      assert.equal(calls.length, 2);
      assert.equal(asked(), 2);
    } finally {
      mock.timers.reset();
    }
  });

  it('a failed save keeps the typed body: a stored version does not replace it and the next flush resends it', async () => {
    const { calls, view, autosave, settle } = setup();
    view.body = '<p>typed</p>';
    autosave.edited(true);
    void autosave.flush();
    calls[0].answer(false);
    await settle();
    assert.deepEqual(autosave.known, { title: 'T', content: '<p>a</p>' });
    autosave.apply({ title: 'T', content: '<p>theirs</p>' });
    assert.equal(view.body, '<p>typed</p>');
    void autosave.destroy();
    assert.deepEqual(calls[1].changes, { content: '<p>typed</p>' });
    // The failed body may be stored already: the core must not take it for a change underneath.
    assert.deepEqual(calls[1].base, { title: 'T', content: '<p>a</p>', unconfirmed: ['<p>typed</p>'] });
  });

  it('destroying flushes once and then ignores edits and stored versions', async () => {
    const { calls, view, autosave, asked, settle } = setup();
    view.body = '<p>last</p>';
    autosave.edited(true);
    autosave.apply({ title: 'T', content: '<p>theirs</p>' });
    void autosave.destroy();
    assert.equal(calls.length, 1);
    calls[0].answer(true);
    await settle();
    autosave.edited(true);
    autosave.apply({ title: 'X', content: '<p>x</p>' });
    assert.equal(await autosave.flush(), null);
    assert.equal(calls.length, 1);
    assert.equal(view.body, '<p>last</p>');
    assert.equal(asked(), 0);
  });
  it('continuous typing with an edit every 100 ms is saved every 2 s', async () => {
    mock.timers.enable({ apis: ['setTimeout', 'Date'], now: 0 });
    try {
      const { calls, view, autosave, settle } = setup();
      const saves: { at: number; content?: string }[] = [];
      let typed = 'a';
      for (let at = 0; at < 4500; at += 100) {
        typed += 'x';
        view.body = `<p>${typed}</p>`;
        autosave.edited(true);
        mock.timers.tick(100);
        while (saves.length < calls.length) {
          saves.push({ at: at + 100, content: calls[saves.length].changes.content });
          calls[saves.length - 1].answer(true);
          await settle();
        }
      }
      // Never a pause of 400 ms, yet a save at 2 s and 4 s with what was typed by then.
      assert.deepEqual(
        saves.map((s) => s.at),
        [2000, 4000],
      );
      assert.equal(saves[0].content, `<p>a${'x'.repeat(20)}</p>`);
      assert.equal(saves[1].content, `<p>a${'x'.repeat(40)}</p>`);
    } finally {
      mock.timers.reset();
    }
  });

  it('a failed save goes out again by itself after 1 s, then after 2 s, until it is stored', async () => {
    mock.timers.enable({ apis: ['setTimeout', 'Date'], now: 0 });
    try {
      const { calls, view, autosave, settle } = setup();
      view.body = '<p>typed</p>';
      autosave.edited(true);
      mock.timers.tick(400);
      assert.equal(calls.length, 1);
      calls[0].answer(false);
      await settle();
      mock.timers.tick(999);
      assert.equal(calls.length, 1);
      mock.timers.tick(1);
      assert.equal(calls.length, 2);
      assert.deepEqual(calls[1].changes, { content: '<p>typed</p>' });
      assert.deepEqual(calls[1].base, { title: 'T', content: '<p>a</p>', unconfirmed: ['<p>typed</p>'] });

      calls[1].answer(false);
      await settle();
      mock.timers.tick(1999);
      assert.equal(calls.length, 2);
      mock.timers.tick(1);
      assert.equal(calls.length, 3);
      calls[2].answer(true);
      await settle();
      assert.equal(autosave.pending, false);
      assert.deepEqual(autosave.known, { title: 'T', content: '<p>typed</p>' });
      mock.timers.tick(20000);
      assert.equal(calls.length, 3);
    } finally {
      mock.timers.reset();
    }
  });

  it("the core's stored form of this editor's own save does not replace what the user is typing", async () => {
    mock.timers.enable({ apis: ['setTimeout'] });
    try {
      const { calls, view, autosave, settle } = setup();
      // A trailing space the user just typed is not kept in the stored form.
      view.body = '<p>a </p>';
      autosave.edited(true);
      mock.timers.tick(400);
      calls[0].answer(true, '<p>a</p>');
      await settle();
      autosave.apply({ title: 'T', content: '<p>a</p>' });
      assert.equal(view.body, '<p>a </p>');
      // A version written elsewhere is still shown.
      autosave.apply({ title: 'T', content: '<p>b</p>' });
      assert.equal(view.body, '<p>b</p>');
    } finally {
      mock.timers.reset();
    }
  });
});
