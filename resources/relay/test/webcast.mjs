// TikTok webcast messages made with the client's own protobuf definitions
// and read back through the client's own decoding (the push frame a live's
// WebSocket carries → the events a TikTokLiveConnection emits), so the tests
// see exactly what the relay gets from TikTok.
import { gzipSync } from 'node:zlib';
import * as proto from 'tiktok-live-proto/v3';
import { TikTokLiveConnection, deserializeWebSocketMessage } from 'tiktok-live-connector';

export { proto };

// A message of `type` with every member at its default, then `fields`: the
// definitions' encoders expect whole objects.
export function make(type, fields = {}) {
  return { ...type.decode(new Uint8Array(0)), ...fields };
}

// A viewer as TikTok describes one: `badges` are [sceneType, extra] pairs.
export function viewer({ id = '7000000000000000001', handle, nickname = '', followStatus, admin, badges = [] }) {
  return make(proto.User, {
    id,
    idStr: id,
    displayId: handle,
    nickname,
    followInfo: followStatus === undefined ? undefined : make(proto.FollowInfo, { followStatus: String(followStatus) }),
    userAttr: admin === undefined ? undefined : make(proto.UserAttr, { isAdmin: admin }),
    badgeList: badges.map(([sceneType, extra = {}]) => make(proto.BadgeStruct, { sceneType, ...extra })),
  });
}

// Badge extras.
export const levelBadge = (level) => ({ privilegeLogExtra: make(proto.PrivilegeLogExtra, { level: String(level) }) });
export const pictureBadge = (url) => ({
  displayType: proto.BadgeDisplayType.IMAGE,
  image: make(proto.ImageBadge, { image: make(proto.ImageModel, { urlList: [url] }) }),
});

export function common(method, displayKey) {
  return make(proto.CommonMessageData, {
    method,
    msgId: String(Math.floor(Math.random() * 1e15)),
    displayText: displayKey ? make(proto.MessageCommonText, { key: displayKey }) : undefined,
  });
}

// One webcast message: [method name, its fields].
export function message(method, fields) {
  const type = proto[method];
  return { method, bytes: type.encode(make(type, { common: common(method, fields.displayKey), ...fields })).finish() };
}

// The push frame that carries these messages, gzip-compressed like TikTok's.
export function pushFrame(messages, { compress = true } = {}) {
  const result = proto.ProtoMessageFetchResult.encode(
    make(proto.ProtoMessageFetchResult, {
      messages: messages.map(({ method, bytes }, i) =>
        make(proto.BaseProtoMessage, { method, payload: Buffer.from(bytes), msgId: String(i + 1) }),
      ),
      cursor: '1',
    }),
  ).finish();
  const payload = compress ? gzipSync(result) : Buffer.from(result);
  return proto.WebcastPushFrame.encode(
    make(proto.WebcastPushFrame, { seqId: '1', logId: '1', payloadEncoding: 'pb', payloadType: 'msg', payload }),
  ).finish();
}

// A client that is never connected: it only decodes.
export function offlineClient() {
  return new TikTokLiveConnection('streamer', { processInitialData: false });
}

// What the client's WebSocket does with one frame it receives.
export async function deliver(client, frameBytes) {
  const container = await deserializeWebSocketMessage(Buffer.from(frameBytes));
  if (container.protoMessageFetchResult) await client.processProtoMessageFetchResult(container.protoMessageFetchResult);
}

// The events [name, data] the client emits for these messages.
export async function clientEvents(messages) {
  const client = offlineClient();
  const seen = [];
  const emit = client.emit.bind(client);
  client.emit = (name, ...args) => {
    if (!['decodedData', 'error'].includes(name)) seen.push([name, args[0]]);
    return emit(name, ...args);
  };
  await deliver(client, pushFrame(messages));
  return seen;
}
