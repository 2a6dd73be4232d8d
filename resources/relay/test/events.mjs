// One event of each kind the relay reads, as the TikTok client hands it to
// its listeners after decoding a webcast message made with its own protobuf
// definitions (see webcast.mjs).
import { clientEvents, levelBadge, make, message, proto, viewer } from './webcast.mjs';

const lea = viewer({
  id: '6812345001', handle: 'lea.martin', nickname: 'Léa ✨', followStatus: 1, admin: true,
  badges: [[proto.BadgeSceneType.FANS, levelBadge(3)]],
});
const theo = viewer({ id: '6812345007', handle: 'theo_simon', nickname: 'Théo' });
const rose = make(proto.Gift, { id: '5655', name: 'Rose', diamondCount: 1, type: 1, combo: true });
const lion = make(proto.Gift, { id: '6369', name: 'Lion', diamondCount: 29999, type: 2 });
const roseTap = (repeatCount, repeatEnd) =>
  message('WebcastGiftMessage', { user: theo, giftId: '5655', repeatCount, repeatEnd, groupId: '1734441000200', gift: rose });

const decoded = await clientEvents([
  message('WebcastChatMessage', { user: lea, content: 'Salut tout le monde !', contentLanguage: 'fr' }),
  message('WebcastLikeMessage', { user: viewer({ handle: 'hugo_dub', nickname: 'Hugo', followStatus: 0 }), count: 15, total: '1520' }),
  message('WebcastSocialMessage', { user: viewer({ handle: '@chloe.bernard' }), displayKey: 'pm_mt_msg_viewer_follow', action: '1' }),
  message('WebcastSocialMessage', { user: viewer({ handle: 'manon.durand', nickname: 'Manon' }), displayKey: 'pm_mt_guidance_share', shareType: '1' }),
  message('WebcastMemberMessage', { user: viewer({ handle: 'nathan_leroy', nickname: 'Nathan' }), memberCount: 88, action: proto.MemberMessageAction.MEMBER_MESSAGE_ACTION_JOINED }),
  message('WebcastRoomUserSeqMessage', { total: '421', totalUser: '9873' }),
  message('WebcastGiftMessage', {
    user: viewer({ handle: 'ines.moreau', nickname: 'Inès' }), giftId: '6369', repeatCount: 1, repeatEnd: 0, groupId: '1734441000123', gift: lion,
  }),
  roseTap(1, 0),
  roseTap(4, 0),
  roseTap(7, 1),
]);

const take = (kind) => decoded.filter(([name]) => name === kind).map(([, data]) => data);

export const events = {
  chat: take('chat')[0],
  like: take('like')[0],
  follow: take('follow')[0],
  share: take('share')[0],
  member: take('member')[0],
  roomUser: take('roomUser')[0],
  giftSingle: take('gift')[0],
  giftStreak: take('gift').slice(1),
};
