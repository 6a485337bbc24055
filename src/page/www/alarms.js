// Operator page: the alarms as the program holds them (GET /alarms), the same
// on every open page. The list shows what stands and what cleared unseen; an
// active alarm nobody acknowledged blinks its lamp and sounds. "消音" stops
// the sound everywhere until another alarm is raised; "确认" acknowledges one
// alarm, "全部确认" all. None of these waits behind the command queue: a horn
// is silenced at once, whatever the PLC is doing.
(function ($, page) {
  'use strict';

  var alarms = page.alarms = {
    list: null,     // the list's table
    count: null,    // the count beside the buttons
    reading: false,
    again: false,   // a read was asked for while one was under way
    board: null,    // the last answer
    rows: null      // the list's rows (alarm_list.js)
  };

  function post(path, body) {
    return AlarmList.call('POST', path, body);
  }

  // The board a POST is answered with.
  function boardOf(response) {
    if (response.status === 403 || response.status >= 500) throw new Error('alarms: ' + response.status);
    return response.json();
  }

  // One read at a time; a read asked for meanwhile follows it, so that the
  // answer after a poll is never one from before it.
  alarms.read = function () {
    if (alarms.reading) {
      alarms.again = true;
      return;
    }
    alarms.reading = true;
    AlarmList.call('GET', '/alarms').then(function (response) {
      if (!response.ok) throw new Error('alarms: ' + response.status);
      return response.json();
    }).then(show, function (error) {
      if (window.console) console.error('no alarms:', error);
      forget();
    }).then(function () {
      alarms.reading = false;
      if (alarms.again) {
        alarms.again = false;
        alarms.read();
      }
    });
  };

  alarms.silence = function () {
    return post('/alarms/silence').then(boardOf).then(show, function (error) {
      if (window.console) console.error('silence:', error);
    });
  };

  // An acknowledgement the program could not store (500, {"error": reason})
  // did not happen: the page says so and shows the alarm as it stands, and
  // the sound stops all the same, as the operator meant it to.
  alarms.acknowledge = function (id) {
    return post('/alarms/ack', id === undefined ? { all: true } : { id: id }).then(function (response) {
      if (response.status !== 500) return boardOf(response).then(show);
      return response.json().then(function (answer) {
        return answer && typeof answer.error === 'string' ? answer.error : '';
      }, function () { return ''; }).then(function (reason) {
        page.say('确认未能保存：' + (reason || 'HTTP 500'));
        return alarms.silence();
      });
    }).then(null, function (error) {
      if (window.console) console.error('acknowledge:', error);
    });
  };

  // Without the program's board the page sounds from the polls alone.
  function forget() {
    alarms.board = null;
    page.alarm.fromBoard(undefined, {});
  }

  // The shown cabinet's alarms that stand silenced or acknowledged: its poll
  // must not sound them again.
  function quietOfShown(list) {
    var protocol = Number(page.selectedValue('protocol_sel'));
    var shown = Number(page.deviceValue());
    var quiet = {};
    list.forEach(function (a) {
      if (a.protocol === protocol && a.slave === shown && !a.sounding && a.state !== 'cleared_unacked') {
        quiet[a.kind] = true;
      }
    });
    return quiet;
  }

  // The list is changed in place, row by row, keyed by the alarm's id
  // (alarm_list.js).
  function show(board) {
    if (!board || !$.isArray(board.alarms)) return forget();
    alarms.board = board;
    page.followLinks(board.links);
    page.alarm.fromBoard(typeof board.sound === 'string' ? board.sound : null, quietOfShown(board.alarms));
    if (!alarms.rows) alarms.rows = new AlarmList.Rows(alarms.list.find('tbody')[0], CELLS);
    alarms.rows.show(board.alarms.map(function (a) {
      return {
        key: String(a.id),
        attrs: { 'data-id': a.id, 'data-kind': a.kind, 'data-state': a.state },
        texts: [a.cabinet, a.name, AlarmList.STATE_WORDS[a.state] || a.state, AlarmList.time(a.raised),
          AlarmList.time(a.cleared), AlarmList.time(a.acked) + (a.acked_by ? ' ' + a.acked_by : '')],
        ack: a.acked === null
      };
    }));
    alarms.list.prop('hidden', board.alarms.length === 0);
    var count = alarms.count[0];
    var text = board.unacked ? board.unacked + ' 个报警未确认' : '';
    if (count.textContent !== text) count.textContent = text;
    blink(board.alarms);
  }

  var CELLS = 7;  // cabinet, alarm, state, raised, cleared, acknowledged, the button's

  // Lamps of an active alarm nobody acknowledged blink: the shown cabinet's
  // own lamps, and each cabinet of the strip.
  function blink(list) {
    var protocol = Number(page.selectedValue('protocol_sel'));
    var shown = Number(page.deviceValue());
    var lamps = { smoke: false, hightemp: false, comm: false };
    var cabinets = {};
    list.forEach(function (a) {
      if (a.state !== 'active_unacked' || a.protocol !== protocol) return;
      if (a.slave === shown || a.slave === 0) {
        if (a.kind === 'smoke') lamps.smoke = true;
        else if (a.kind === 'hightemp') lamps.hightemp = true;
        else lamps.comm = true;
      }
      if (a.slave !== 0) cabinets[a.slave] = true;
    });
    $('#img_smoke').toggleClass('blink', lamps.smoke);
    $('#img_hightemp_alarm').toggleClass('blink', lamps.hightemp);
    $('#img_comm').toggleClass('blink', lamps.comm);
    $('.cabinets .cabinet').each(function () {
      $(this).toggleClass('blink', cabinets[Number($(this).attr('data-cabinet'))] === true);
    });
  }
  alarms.blinkStrip = function () {
    if (alarms.board) blink(alarms.board.alarms);
  };
})(jQuery, tarnplc);
