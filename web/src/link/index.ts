// The plug-in's UI socket: the hook that owns it, its reconnecting client, the note
// lights it feeds and its status as shown.
export { LinkStatusText } from './LinkStatusText';
export { NoteLights } from './NoteLights';
export type { LinkStatus, PluginLinkOptions, SocketLike } from './PluginLink';
export { PluginLink } from './PluginLink';
export type { LinkHandlers, PluginLinkControls } from './usePluginLink';
export { usePluginLink } from './usePluginLink';
