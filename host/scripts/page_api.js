// The host page API: defined by the host layer.
