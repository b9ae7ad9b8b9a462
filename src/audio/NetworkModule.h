// The desktop's network state, in the module loaded on first use: Qt Network, its
// information plugin and their D-Bus connection come only with a pending login retry.
#pragma once

class QObject;

// Reports through `online(receiver)` each time the network goes from down (or only partly up)
// to reachable for a company portal. The listener is a child of `receiver`, so it ends with it.
// False when the desktop has no backend that knows reachability.
extern "C" bool zelvopop_watch_network(QObject *receiver, void (*online)(QObject *receiver));
