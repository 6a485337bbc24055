// The station's alarm view for a phone (/alarms/view), where the link in a
// notification leads: the alarms the program holds (GET /alarms), read every
// second as the operator page does, with its sounds; "确认" per alarm,
// "消音" and "全部确认" in the bar at the bottom.
(function () {
  'use strict';

  var CELLS = 5;  // cabinet, alarm, state, raised, the button's
  var READ_MS = 1000;

  var player = new AlarmList.Player('/');
  var rows = null;
  var parts = {};

  function say(text) {
    if (parts.say.textContent !== text) parts.say.textContent = text;
  }

  function show(board) {
    if (!board || !Array.isArray(board.alarms)) return;
    player.play(typeof board.sound === 'string' ? board.sound : null);
    rows.show(board.alarms.map(function (a) {
      return {
        key: String(a.id),
        attrs: { 'data-id': a.id, 'data-kind': a.kind, 'data-state': a.state },
        texts: [a.cabinet, a.name, AlarmList.STATE_WORDS[a.state] || a.state, AlarmList.time(a.raised)],
        ack: a.acked === null
      };
    }));
    parts.list.hidden = board.alarms.length === 0;
    parts.none.hidden = board.alarms.length !== 0;
    parts.count.textContent = board.unacked ? board.unacked + ' 个报警未确认' : '';
  }

  // The board, or null when the program is out of reach or refused.
  function boardOf(response) {
    if (response.status === 401) return null;
    if (response.ok || response.status === 404) return response.json();
    if (response.status === 403) {
      say(response.url.indexOf('/alarms/ack') >= 0 ? AlarmList.REFUSED_ACK : '操作被拒绝（HTTP 403）。');
      return null;
    }
    return AlarmList.reason(response).then(function (why) {
      say((response.url.indexOf('/alarms/ack') >= 0 ? '确认未能保存：' : '操作未完成：') + why);
      return response.status === 500 ? silence() : null;
    });
  }

  var reading = false;

  // One read at a time: a slow answer is not asked for twice.
  function read() {
    if (reading) return;
    reading = true;
    AlarmList.call('GET', '/alarms').then(function (response) {
      if (!response.ok) throw new Error('alarms: ' + response.status);
      return response.json();
    }).then(function (board) {
      if (parts.say.textContent === '连接不到控制程序。') say('');
      show(board);
    }, function (error) {
      if (window.console) console.error('no alarms:', error);
      unreachable();
    }).then(function () { reading = false; });
  }

  function unreachable() {
    say('连接不到控制程序。');
  }

  function silence() {
    return AlarmList.call('POST', '/alarms/silence').then(boardOf).then(show, unreachable);
  }

  function acknowledge(id) {
    say('');
    return AlarmList.call('POST', '/alarms/ack', id === undefined ? { all: true } : { id: id })
      .then(boardOf).then(show, unreachable);
  }

  document.addEventListener('DOMContentLoaded', function () {
    parts.say = document.querySelector('.say');
    parts.count = document.querySelector('.alarm-count');
    parts.none = document.querySelector('.no-alarms');
    parts.list = document.querySelector('.alarm-list');
    player.element = document.getElementById('bgwave');
    player.hint = document.querySelector('.sound-hint');
    rows = new AlarmList.Rows(parts.list.querySelector('tbody'), CELLS);
    player.prime();
    document.addEventListener('click', function () { player.resume(); }, true);
    document.querySelector('.thumb-bar .silence').addEventListener('click', function () { silence(); });
    document.querySelector('.thumb-bar .ack-all').addEventListener('click', function () { acknowledge(); });
    parts.list.addEventListener('click', function (e) {
      var button = e.target.closest('button.ack');
      if (button) acknowledge(Number(button.closest('tr').getAttribute('data-id')));
    });
    read();
    AlarmList.every(READ_MS, read);
  });
})();
