// The shell's page script, run at the start of every document load in the top
// frame of every shell window, before the page's own scripts. It holds two
// independent parts: the speech bridge and the scope guard. Each tests its
// own guard global first, so running this text twice installs each part once.
//
// Two values are written in at build time: the service's domain and the name
// of the host's page API global object.

// Speech bridge: the panel posts "kelmo.tts.*" window messages to its parent
// frame, which in a shell window is the window itself. We answer them
// through the shell's speech commands, so the panel speaks natively without
// any change of its own; without an answer it keeps its in-page speech.
(function () {
    'use strict';
    if (window.__KELMO_DESKTOP_BRIDGE_INSTALLED__) {
        return;
    }
    window.__KELMO_DESKTOP_BRIDGE_INSTALLED__ = true;
    window.__KELMO_DESKTOP__ = true;

    var SERVICE_DOMAIN = '@KELMO_SERVICE_DOMAIN@';
    var PAGE_API = '@KELMO_PAGE_API_GLOBAL@';
    var MAX_TEXT = 400;
    var nativeTtsProbed = false;
    var nativeTtsAvailable = false;
    // Kept from install time, so that a page replacing the global cannot
    // change how the bridge waits.
    var Resolved = Promise;

    // Looks the page API up at every call: the host injects it by itself,
    // and the order of the injected scripts does not matter.
    function invoke(name, args) {
        try {
            var api = window[PAGE_API];
            if (!api) {
                return null;
            }
            var fn = api.invoke;
            if (typeof fn !== 'function') {
                return null;
            }
            return fn.call(api, name, args);
        } catch (e) {
            return null;
        }
    }

    // The document's own origin, which is "null" in a sandboxed document
    // even where its address names a host, as the origin of the messages it
    // posts to itself is.
    function ownOrigin() {
        return typeof window.origin === 'string' ? window.origin : String(window.location.origin);
    }

    function isTrustedOrigin(origin) {
        if (origin === ownOrigin()) {
            return true;
        }
        var host;
        try {
            host = new URL(origin).hostname;
        } catch (e) {
            return false;
        }
        if (host === SERVICE_DOMAIN) {
            return true;
        }
        var suffix = '.' + SERVICE_DOMAIN;
        if (host.length >= suffix.length && host.slice(host.length - suffix.length) === suffix) {
            return true;
        }
        return host === 'localhost' || host === '127.0.0.1';
    }

    // Asks the shell once per document whether it can speak. While the first
    // probe is pending every caller sees false.
    function probeNativeTts() {
        if (nativeTtsProbed) {
            return Resolved.resolve(nativeTtsAvailable);
        }
        nativeTtsProbed = true;
        var answer = invoke('tts_available', {});
        if (!answer || typeof answer.then !== 'function') {
            nativeTtsAvailable = false;
            return Resolved.resolve(false);
        }
        return answer.then(function (value) {
            nativeTtsAvailable = !!value;
            return nativeTtsAvailable;
        }, function () {
            nativeTtsAvailable = false;
            return false;
        });
    }

    // The first MAX_TEXT UTF-16 code units. A cut through a surrogate pair
    // leaves its first half out: alone it is no character, and the host's
    // JSON reader refuses the whole call because of it.
    function firstUnits(text) {
        var cut = text.slice(0, MAX_TEXT);
        var last = cut.charCodeAt(cut.length - 1);
        if (text.length > MAX_TEXT && last >= 0xD800 && last <= 0xDBFF) {
            cut = cut.slice(0, -1);
        }
        return cut;
    }

    window.addEventListener('message', function (ev) {
        var data = ev.data;
        if (!data || typeof data.type !== 'string' || data.type.indexOf('kelmo.tts.') !== 0) {
            return;
        }
        var origin = ev.origin;
        if (!isTrustedOrigin(origin)) {
            return;
        }
        var type = data.type;
        if (type === 'kelmo.tts.speak') {
            var text = typeof data.text === 'string' ? firstUnits(data.text).trim() : '';
            if (!text) {
                return;
            }
            var lang = typeof data.lang === 'string' ? data.lang : 'fa-IR';
            var rate = (typeof data.rate === 'number' && data.rate > 0 && data.rate <= 2) ? data.rate : 1.0;
            probeNativeTts().then(function (ok) {
                if (ok) {
                    invoke('tts_speak', { text: text, lang: lang, rate: rate });
                }
            });
        } else if (type === 'kelmo.tts.stop') {
            if (nativeTtsAvailable) {
                invoke('tts_stop', {});
            }
        } else if (type === 'kelmo.tts.ping') {
            var source = ev.source;
            probeNativeTts().then(function (ok) {
                if (!ok) {
                    return;
                }
                try {
                    (source || window).postMessage({ type: 'kelmo.tts.pong' }, origin === 'null' ? '*' : origin);
                } catch (e) {
                    // The sender went away or refuses the origin; nothing to do.
                }
            });
        }
        // Every other "kelmo.tts." type, our own pong among them, is ignored.
    });
})();

// Scope guard: the service's host serves many applications under "/app/NAME"
// and its root is the launcher of all of them. Pages of other applications
// sometimes send the top frame to the root. When a shell window meant for one
// panel lands on the launcher (or on a page the launcher chose), send it back
// to the window's start address, a bounded number of times.
(function () {
    'use strict';
    if (window.__KL_SCOPE_GUARD__) {
        return;
    }
    window.__KL_SCOPE_GUARD__ = true;

    // Query keys of the sign-in and hand-off paths: such pages return to the
    // panel by themselves and are left alone.
    var KEEP_PARAMS = ['auth', 'next', 'redirect', 'share', 'kelmo_sso', 'signin', 'login', 'ticket'];
    var LAUNCHER_ENTRIES = ['', '/', '/index.html', '/index.htm', '/home'];
    var BROWSER_PANEL = '/app/browser';
    var BOUNCE_KEY = 'kelmo.scope.bounce';
    var BOUNCE_WINDOW_MS = 15000;
    var MAX_COUNTED_BOUNCES = 3;
    var MAX_ADDRESS_BOUNCES = 2;

    function isLauncherEntry(path) {
        return LAUNCHER_ENTRIES.indexOf(path) !== -1;
    }

    // Where the window must go back to, or '' when it is to be left alone.
    // Pure: reads nothing but its arguments.
    function scopeTarget(start, here, referrer) {
        var startUrl;
        var hereUrl;
        try {
            startUrl = new URL(start);
            hereUrl = new URL(here);
        } catch (e) {
            return '';
        }
        // Opaque origins are never the same origin, whatever their text.
        if (startUrl.origin === 'null' || hereUrl.origin !== startUrl.origin) {
            return '';
        }
        var startPath = startUrl.pathname;
        if (startPath.indexOf('/app/') !== 0) {
            return '';
        }
        var rest = startPath.slice(5);
        var slash = rest.indexOf('/');
        var name = slash === -1 ? rest : rest.slice(0, slash);
        if (!name) {
            return '';
        }
        var ownPanel = '/app/' + name;
        if (ownPanel === BROWSER_PANEL) {
            return '';
        }
        var path = hereUrl.pathname;
        if (path === ownPanel || path.indexOf(ownPanel + '/') === 0) {
            return '';
        }
        for (var i = 0; i < KEEP_PARAMS.length; i++) {
            if (hereUrl.searchParams.has(KEEP_PARAMS[i])) {
                return '';
            }
        }
        if (isLauncherEntry(path)) {
            return startUrl.href;
        }
        if (referrer) {
            try {
                var from = new URL(referrer);
                if (from.origin === startUrl.origin && isLauncherEntry(from.pathname)) {
                    return startUrl.href;
                }
            } catch (e) {
                // A referrer that does not parse counts as none.
            }
        }
        return '';
    }

    window.__klScopeTarget = scopeTarget;

    try {
        if (window.top !== window) {
            return;
        }
        var start = window.__KL_PANEL_URL;
        if (typeof start !== 'string' || !start) {
            return;
        }
        var here = String(window.location.href);
        var referrer = '';
        try {
            referrer = String(document.referrer || '');
        } catch (e) {
            referrer = '';
        }
        var target = scopeTarget(start, here, referrer);
        if (!target) {
            return;
        }

        // Counted bounce: the record in session storage allows a few bounces
        // within a short time of the latest one, so a start address that
        // itself ends on the launcher leaves the window there.
        var counted = false;
        try {
            var n = 0;
            var now = Date.now();
            var stored = window.sessionStorage.getItem(BOUNCE_KEY);
            if (stored) {
                var record = JSON.parse(stored);
                if (record && typeof record === 'object' && typeof record.t === 'number' &&
                    now - record.t < BOUNCE_WINDOW_MS && typeof record.n === 'number') {
                    n = record.n | 0;
                }
            }
            if (n >= MAX_COUNTED_BOUNCES) {
                return;
            }
            window.sessionStorage.setItem(BOUNCE_KEY, JSON.stringify({ n: n + 1, t: now }));
            counted = true;
        } catch (e) {
            counted = false;
        }
        if (counted) {
            window.location.replace(target);
            return;
        }

        // Storage refused: count the bounces in the address itself.
        var seen = 0;
        var match = /[?&]klb=(\d+)/.exec(here);
        if (match) {
            seen = Number(match[1]) | 0;
        }
        if (seen >= MAX_ADDRESS_BOUNCES) {
            return;
        }
        try {
            var next = new URL(target);
            next.searchParams.set('klb', String(seen + 1));
            window.location.replace(next.href);
        } catch (e) {
            // Leave the page as it is.
        }
    } catch (e) {
        // The guard never breaks a page.
    }
})();
