// The host's page API, in the page's own world of every frame: one global
// object with invoke(name, args) and the event functions. It holds no secret
// and talks to nothing itself: each call is handed, through an event on this
// frame's own document, to the host's relay, which runs in a script world of
// its own and carries the call to the host.
(function () {
    'use strict';
    var NAME = '__KELMO_HOST__';
    // The engine may keep one window object for the initial empty document
    // and the page that replaces it, so the guard is on the document: each
    // new document gets its own API bound to it.
    var doc = document;
    if (doc.__kelmoHostApi) {
        return;
    }
    doc.__kelmoHostApi = true;
    var pending = new Map();
    var handlers = new Map();
    var nextId = 1;
    var nextHandler = 1;

    doc.addEventListener('kelmo-host-answer', function (e) {
        var d = e.detail;
        if (!d || !pending.has(d.id)) {
            return;
        }
        var p = pending.get(d.id);
        pending.delete(d.id);
        var value;
        try {
            value = JSON.parse(d.text);
        } catch (err) {
            value = String(d.text);
        }
        if (d.ok) {
            p.resolve(value);
        } else {
            p.reject(value);
        }
    });

    doc.addEventListener('kelmo-host-event', function (e) {
        var d = e.detail;
        if (!d) {
            return;
        }
        var payload;
        try {
            payload = JSON.parse(d.payload);
        } catch (err) {
            return;
        }
        var ids = d.ids || [];
        for (var i = 0; i < ids.length; i++) {
            var h = handlers.get(ids[i]);
            if (h && h.event === d.event) {
                try {
                    h.fn({ event: d.event, id: ids[i], payload: payload });
                } catch (err) {
                    setTimeout(function () { throw err; });
                }
            }
        }
    });

    // The host drops a document's listeners when its frame shows another
    // document. A document brought back from the back/forward cache is
    // still this one, with its handlers: they are registered again under
    // their own ids. Events sent while it was away are not replayed.
    window.addEventListener('pageshow', function (e) {
        if (!e.persisted) {
            return;
        }
        handlers.forEach(function (h, id) {
            invoke('events:listen', { event: h.event, handler: id }).catch(function () {});
        });
    });

    // Taken before any page script runs, so that the page's later changes
    // to these globals do not change how calls are sent.
    var stringify = JSON.stringify;
    var BlobType = Blob;
    var ArrayBufferType = ArrayBuffer;
    var isView = ArrayBuffer.isView;

    // Bytes (a Blob, an ArrayBuffer or a typed array) cross to the relay's
    // world as the event's detail object, which the engine copies between
    // worlds. Any other argument is written as JSON text here, and the
    // text itself is the detail: a string crosses worlds without being
    // copied or read again, which matters for large arguments. The text
    // leads with the call's number and its name's length:
    // "<id>:<length>:<name><json>".
    function invoke(name, args) {
        return new Promise(function (resolve, reject) {
            var id = nextId++;
            var key = String(name);
            var value = args === undefined ? {} : args;
            var detail;
            if (value instanceof BlobType || value instanceof ArrayBufferType || isView(value)) {
                detail = { id: id, name: key, args: value };
            } else {
                var text;
                try {
                    text = stringify(value);
                } catch (err) {
                    reject('the arguments of ' + key + ' cannot be sent: ' + String(err && err.message || err));
                    return;
                }
                if (typeof text !== 'string') {
                    reject('the arguments of ' + key + ' cannot be sent: they have no JSON form');
                    return;
                }
                detail = id + ':' + key.length + ':' + key + text;
            }
            pending.set(id, { resolve: resolve, reject: reject });
            doc.dispatchEvent(new CustomEvent('kelmo-host-call', { detail: detail }));
        });
    }

    function listen(event, fn) {
        var id = nextHandler++;
        handlers.set(id, { event: String(event), fn: fn });
        return invoke('events:listen', { event: String(event), handler: id }).then(function () {
            return function unlistenThis() { return unlisten(event, id); };
        }, function (err) {
            handlers.delete(id);
            throw err;
        });
    }

    function unlisten(event, id) {
        handlers.delete(id);
        return invoke('events:unlisten', { event: String(event), handler: id });
    }

    function emit(event, payload) {
        return invoke('events:emit', { event: String(event), payload: payload === undefined ? null : payload });
    }

    function emitTo(target, event, payload) {
        return invoke('events:emit_to', {
            target: String(target), event: String(event), payload: payload === undefined ? null : payload
        });
    }

    Object.defineProperty(window, NAME, {
        value: Object.freeze({ invoke: invoke, listen: listen, unlisten: unlisten, emit: emit, emitTo: emitTo }),
        writable: false,
        configurable: true,
        enumerable: false
    });
})();
