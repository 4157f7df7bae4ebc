#!/usr/bin/python3
"""Loads a page in WebKitGTK (the plug-in's browser engine), waits for the editor's
keyboard to appear, prints the page's script errors and saves a PNG.

usage: webkit-shot.py URL OUT.png WIDTH HEIGHT [SCRIPT-RUN-BEFORE-THE-PAGE]"""
import json
import sys

import gi

gi.require_version('Gtk', '3.0')
gi.require_version('WebKit2', '4.0')
from gi.repository import GLib, Gtk, WebKit2  # noqa: E402

url, out, width, height = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
before = sys.argv[5] if len(sys.argv) > 5 else ''

manager = WebKit2.UserContentManager()
# Collects errors for the report; runs before the page's own scripts.
manager.add_script(WebKit2.UserScript.new(
    "window.__errors = []; addEventListener('error', e => __errors.push(String(e.message)));"
    "addEventListener('securitypolicyviolation', e => __errors.push('CSP ' + e.violatedDirective));" + before,
    WebKit2.UserContentInjectedFrames.TOP_FRAME, WebKit2.UserScriptInjectionTime.START, None, None))
view = WebKit2.WebView.new_with_user_content_manager(manager)
window = Gtk.OffscreenWindow()
window.set_default_size(width, height)
window.add(view)
window.show_all()
result = {'ok': False}
deadline = GLib.get_monotonic_time() + 30_000_000


def finish():
    def saved(_view, task):
        surface = view.get_snapshot_finish(task)
        surface.write_to_png(out)
        Gtk.main_quit()
    view.get_snapshot(WebKit2.SnapshotRegion.VISIBLE, WebKit2.SnapshotOptions.NONE, None, saved)


def poll():
    def answered(_view, task):
        try:
            value = json.loads(view.run_javascript_finish(task).get_js_value().to_string())
        except GLib.Error as error:
            value = {'ready': False, 'errors': [str(error)]}
        if value['ready'] or GLib.get_monotonic_time() > deadline:
            result.update(ok=value['ready'], errors=value['errors'], status=value.get('status'))
            GLib.timeout_add(800, lambda: finish() and False)
        else:
            GLib.timeout_add(100, lambda: poll() and False)
    view.run_javascript(
        "JSON.stringify({ready: !!document.querySelector('[aria-label=\"C4\"]')"
        " && /Connected/.test(document.querySelector('.status')?.textContent ?? '')"
        " && !!document.querySelector('.row, .slice'),"
        " status: document.querySelector('.status')?.textContent ?? null, errors: window.__errors || []})",
        None, answered)


def give_up():
    result.update(ok=False, errors=result.get('errors', []) + ['no page load and snapshot within 60 s'])
    Gtk.main_quit()
    return False


# A page that never finishes loading, or a snapshot that never arrives, ends the run too.
GLib.timeout_add_seconds(60, give_up)
view.connect('load-changed', lambda _v, event: event == WebKit2.LoadEvent.FINISHED and poll())
view.load_uri(url)
Gtk.main()
print(json.dumps(result))
sys.exit(0 if result['ok'] and not result.get('errors') else 1)
