// Operator page: the alarms as the program holds them (GET /alarms), the same
// on every open page. The list shows what stands and what cleared unseen; an
// active alarm nobody acknowledged blinks its lamp and sounds. "消音" stops
// the sound everywhere until another alarm is raised; "确认" acknowledges one
// alarm, "全部确认" all. None of these waits behind the command queue: a horn
// is silenced at once, whatever the PLC is doing.
(function ($, page) {
  'use strict';

  var STATE_WORDS = {
    active_unacked: '报警未确认',
    active_acked: '报警已确认',
    cleared_unacked: '已恢复未确认'
  };

  var alarms = page.alarms = {
    list: null,     // the list's table
    count: null,    // the count beside the buttons
    reading: false,
    again: false,   // a read was asked for while one was under way
    board: null     // the last answer
  };

  function post(path, body) {
    return fetch(path, {
      method: 'POST',
      credentials: 'same-origin',
      cache: 'no-store',
      headers: { 'X-Tarnplc-Call': '1', 'Content-Type': 'application/json' },
      body: body === undefined ? '' : JSON.stringify(body)
    }).then(function (response) {
      if (response.status === 403 || response.status >= 500) throw new Error('alarms: ' + response.status);
      return response.json();
    });
  }

  // One read at a time; a read asked for meanwhile follows it, so that the
  // answer after a poll is never one from before it.
  alarms.read = function () {
    if (alarms.reading) {
      alarms.again = true;
      return;
    }
    alarms.reading = true;
    fetch('/alarms', {
      credentials: 'same-origin',
      cache: 'no-store',
      headers: { 'X-Tarnplc-Call': '1' }
    }).then(function (response) {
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
    return post('/alarms/silence').then(show, function (error) {
      if (window.console) console.error('silence:', error);
    });
  };

  alarms.acknowledge = function (id) {
    return post('/alarms/ack', id === undefined ? { all: true } : { id: id }).then(show, function (error) {
      if (window.console) console.error('acknowledge:', error);
    });
  };

  // Without the program's board the page sounds from the polls alone.
  function forget() {
    alarms.board = null;
    page.alarm.fromBoard(undefined, {});
  }

  function time(ms) {
    if (typeof ms !== 'number') return '';
    var d = new Date(ms);
    function two(n) { return (n < 10 ? '0' : '') + n; }
    return d.getFullYear() + '-' + two(d.getMonth() + 1) + '-' + two(d.getDate()) + ' ' +
      two(d.getHours()) + ':' + two(d.getMinutes()) + ':' + two(d.getSeconds());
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

  function show(board) {
    if (!board || !$.isArray(board.alarms)) return forget();
    alarms.board = board;
    page.followLinks(board.links);
    page.alarm.fromBoard(typeof board.sound === 'string' ? board.sound : null, quietOfShown(board.alarms));
    var body = alarms.list.find('tbody').empty();
    board.alarms.forEach(function (a) {
      var row = $('<tr>').attr({ 'data-id': a.id, 'data-kind': a.kind, 'data-state': a.state });
      [a.cabinet, a.name, STATE_WORDS[a.state] || a.state, time(a.raised), time(a.cleared),
        time(a.acked) + (a.acked_by ? ' ' + a.acked_by : '')].forEach(function (text) {
        row.append($('<td>').text(text));
      });
      var cell = $('<td>');
      if (a.acked === null) cell.append($('<button type="button" class="ack">').text('确认'));
      row.append(cell);
      body.append(row);
    });
    alarms.list.prop('hidden', board.alarms.length === 0);
    alarms.count.text(board.unacked ? board.unacked + ' 个报警未确认' : '');
    blink(board.alarms);
  }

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
