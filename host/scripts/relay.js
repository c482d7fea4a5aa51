// The host's relay, in an isolated script world of every frame. It takes the
// calls that the page API hands over on this frame's document and posts
// each to the host's command scheme. Page scripts cannot read this world, so
// the secret below proves to the host that a request is the relay's; the
// engine adds the frame's Origin header, which the page cannot forge; for a
// frame with an opaque origin the host reads the frame's address that this
// world states instead. The
// page's content policy does not bind a script of this world.
(function () {
    'use strict';
    // Guarded per document, not per window: the engine may keep one window
    // object across the first navigation of a frame.
    var doc = document;
    if (doc.__kelmoRelay) {
        return;
    }
    doc.__kelmoRelay = true;
    var SECRET = '@CHANNEL_SECRET@';
    var BASE = 'kelmo-ipc://localhost/';
    var where = doc.location;
    var TEXT = 'text/plain;charset=UTF-8';
    // This document's own identity, new for every document and known only to
    // this world and the host. The host keeps the document's event listeners
    // under it and names it in every event it hands over, so an event meant
    // for another document of this frame (one that was here before a reload
    // or a navigation) is never raised on this one.
    var DOCUMENT = (function () {
        var bytes = new Uint8Array(16);
        crypto.getRandomValues(bytes);
        var text = '';
        for (var i = 0; i < bytes.length; i++) {
            text += (bytes[i] < 16 ? '0' : '') + bytes[i].toString(16);
        }
        return text;
    })();

    function ancestors() {
        var list = where.ancestorOrigins;
        var out = [];
        if (list) {
            for (var i = 0; i < list.length; i++) {
                out.push(String(list[i]));
            }
        }
        return out.join(' ');
    }

    function answer(id, ok, text) {
        doc.dispatchEvent(new CustomEvent('kelmo-host-answer', { detail: { id: id, ok: ok, text: text } }));
    }

    // Only text and byte bodies leave this world: a Blob is read into an
    // ArrayBuffer first, so that no request carries Blob data. A typed array
    // or ArrayBuffer arriving here is already this world's own copy (the
    // event's detail is cloned between worlds), so it is sent as it is.
    function body(args) {
        if (args instanceof Blob) {
            return args.arrayBuffer().then(function (b) { return [b, 'application/octet-stream']; });
        }
        if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
            return Promise.resolve([args, 'application/octet-stream']);
        }
        return Promise.resolve([JSON.stringify(args), TEXT]);
    }

    // Bytes sent are this world's own copy of the page's. Once the host has
    // answered, their memory is given back at once instead of at the next
    // collection, so the next call's copy lands in memory already in place;
    // without this, a page sending megabytes ran a third slower.
    function release(bytes) {
        var buffer = bytes instanceof ArrayBuffer ? bytes : ArrayBuffer.isView(bytes) ? bytes.buffer : null;
        if (buffer instanceof ArrayBuffer && typeof buffer.transfer === 'function') {
            try {
                buffer.transfer(0);
            } catch (e) {
                // Already given back; the answer does not depend on it.
            }
        }
    }

    function send(id, name, made) {
        var sent = null;
        made.then(function (b) {
            sent = b[0];
            var headers = {
                'Content-Type': b[1], 'X-Kelmo-Channel': SECRET, 'X-Kelmo-Frame': where.protocol + '//' + where.host,
                'X-Kelmo-Document': DOCUMENT
            };
            var up = ancestors();
            if (up) {
                headers['X-Kelmo-Ancestors'] = up;
            }
            return fetch(BASE + encodeURIComponent(name), {
                method: 'POST', body: b[0], headers: headers, mode: 'cors', credentials: 'omit', cache: 'no-store'
            });
        }).then(function (r) {
            release(sent);
            return r.text().then(function (t) { answer(id, r.ok, t); });
        }).catch(function (e) {
            release(sent);
            answer(id, false, JSON.stringify('the host refused the call: ' + String(e && e.message || e)));
        });
    }

    // A call arrives as "<id>:<length>:<name><json>", its arguments already
    // JSON text, or as an object whose arguments are bytes.
    function from_text(d) {
        var first = d.indexOf(':');
        var second = d.indexOf(':', first + 1);
        if (first < 1 || second < 0) {
            return;
        }
        var id = Number(d.slice(0, first));
        var length = Number(d.slice(first + 1, second));
        if (!Number.isSafeInteger(id) || !Number.isSafeInteger(length) || length < 0 ||
            second + 1 + length > d.length) {
            return;
        }
        var name = d.substr(second + 1, length);
        send(id, name, Promise.resolve([d.slice(second + 1 + length), TEXT]));
    }

    doc.addEventListener('kelmo-host-call', function (e) {
        var d = e.detail;
        if (typeof d === 'string') {
            from_text(d);
            return;
        }
        if (!d || typeof d.id !== 'number' || typeof d.name !== 'string') {
            return;
        }
        send(d.id, d.name, body(d.args));
    });

    // The host hands over an event for one document; only that document
    // raises it, without the identity.
    window.__kelmoRelayDeliver = function (message) {
        if (!message || message.document !== DOCUMENT) {
            return;
        }
        var detail = { event: message.event, payload: message.payload, ids: message.ids };
        doc.dispatchEvent(new CustomEvent('kelmo-host-event', { detail: detail }));
    };
})();
