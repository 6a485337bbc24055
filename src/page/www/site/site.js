// The site page (站点总览): every station on the broker, each cabinet a lamp
// with its temperature and humidity, the alarm list of all stations and the
// sounds of the operator page. It asks GET /site/board?since=N every 500 ms
// and merges the answer into what it holds: only the stations and cabinets
// in the answer are touched, and the alarm list only when an alarm changed,
// so the page's work follows the changes, not the size of the site.
(function () {
  'use strict';

  var READ_MS = 500;
  var KIND_WORDS = { smoke: '烟雾报警', hightemp: '高温报警', not_answering: '通讯故障', link_lost: '链路断开' };
  var KIND_SOUND = { smoke: 'smoke', hightemp: 'hightemp', not_answering: 'comm', link_lost: 'comm' };
  var STATUS_WORDS = { online: '在线', offline: '离线' };
  var LAMP_WORDS = {
    normal: '正常', smoke: '烟雾报警', hightemp: '高温报警', no_reply: '无应答', offline: '站点离线', unknown: '未知'
  };
  var STATE_RANK = { active_unacked: 0, active_acked: 1, cleared_unacked: 2 };
  var CELLS = 6;  // station, cabinet, alarm, state, raised, the button's

  var player = new AlarmList.Player('/');
  var site = {
    version: 0,
    stations: {},      // by topic level: {group, name, status, own, lamps, cabinets: {key: cabinet}, alarms, alarmsText}
    alarmsChanged: false,
    list: [],          // the alarms shown, {station, alarm, cabinet}
    silenced: {},      // the alarms silenced on this page, by key (station/id)
    reading: false,
    rows: null,
    parts: {}
  };

  function make(tag, className, text) {
    var element = document.createElement(tag);
    if (className) element.className = className;
    if (text !== undefined) element.textContent = text;
    return element;
  }

  function setText(element, text) {
    if (element.textContent !== text) element.textContent = text;
  }

  function setAttribute(element, name, value) {
    if (element.getAttribute(name) !== value) element.setAttribute(name, value);
  }

  function setHidden(element, hidden) {
    if (element.hidden !== hidden) element.hidden = hidden;
  }

  function say(text) {
    setText(site.parts.say, text);
  }

  // Puts `child` among `parent`'s children in the order of `order` (a
  // number or text each child keeps in child.order). Runs only for a
  // station or cabinet seen for the first time.
  function insertOrdered(parent, child, order) {
    child.order = order;
    var next = parent.firstChild;
    while (next && !(next.order > order)) next = next.nextSibling;
    parent.insertBefore(child, next);
  }

  function cabinetName(link, cabinet) {
    var line = link === 'tcp' ? '网口' : '485';
    return cabinet ? line + ' ' + cabinet + '号柜' : line + '链路';
  }

  function list(value) {
    return Array.isArray(value) ? value : [];
  }

  function newStation(name) {
    var group = make('div', 'station');
    group.setAttribute('data-station', name);
    var title = make('h2');
    var status = make('span', 'status');
    var own = make('a', 'own-page', '本站页面');
    own.target = '_blank';
    own.rel = 'noopener';
    own.hidden = true;
    var shown = make('span', 'name', name);
    title.appendChild(shown);
    title.appendChild(status);
    title.appendChild(own);
    var lamps = make('div', 'lamps');
    group.appendChild(title);
    group.appendChild(lamps);
    insertOrdered(site.parts.stations, group, name);
    return {
      group: group, name: shown, status: status, own: own, lamps: lamps, cabinets: {}, alarms: [], alarmsText: '[]'
    };
  }

  function newCabinet(station, name, c) {
    var lamp = make('div', 'lamp');
    lamp.setAttribute('data-key', name + '/' + c.link + '/' + c.cabinet);
    lamp.appendChild(make('b', '', cabinetName(c.link, c.cabinet)));
    var temperature = make('span', 'temperature');
    var humidity = make('span', 'humidity');
    lamp.appendChild(temperature);
    lamp.appendChild(document.createTextNode(' '));
    lamp.appendChild(humidity);
    insertOrdered(station.lamps, lamp, (c.link === 'tcp' ? 1000 : 0) + Number(c.cabinet));
    return { lamp: lamp, temperature: temperature, humidity: humidity, alarms: [], alarmsText: '[]' };
  }

  // Keeps `holder`'s alarms, and notes when they changed.
  function keepAlarms(holder, alarms, link) {
    var text = JSON.stringify(alarms);
    if (text === holder.alarmsText) return;
    holder.alarmsText = text;
    holder.alarms = alarms.map(function (a) { return { alarm: a, link: a.link || link }; });
    site.alarmsChanged = true;
  }

  function measured(state, name, unit) {
    var value = state && state[name];
    return typeof value === 'number' ? value + unit : '–';
  }

  function mergeCabinet(station, name, c) {
    var key = c.link + '/' + c.cabinet;
    var cabinet = station.cabinets[key] || (station.cabinets[key] = newCabinet(station, name, c));
    cabinet.seen = true;
    var lamp = LAMP_WORDS.hasOwnProperty(c.lamp) ? c.lamp : 'unknown';
    setAttribute(cabinet.lamp, 'data-lamp', lamp);
    setAttribute(cabinet.lamp, 'title', name + ' ' + cabinetName(c.link, c.cabinet) + ' ' + LAMP_WORDS[lamp]);
    setText(cabinet.temperature, measured(c.state, 'temperature', '℃'));
    setText(cabinet.humidity, measured(c.state, 'humidity', '%'));
    keepAlarms(cabinet, list(c.alarms), c.link);
    cabinet.cabinet = c.cabinet;
  }

  function mergeStation(s, full) {
    var name = String(s.station);
    var station = site.stations[name] || (site.stations[name] = newStation(name));
    station.seen = true;
    // Its topic level names it in commands; the name it gives itself, if
    // any, on the page.
    var shown = typeof s.name === 'string' && s.name ? s.name : name;
    if (station.name.textContent !== shown) {
      station.name.textContent = shown;
      site.alarmsChanged = true;
    }
    var status = STATUS_WORDS.hasOwnProperty(s.status) ? s.status : 'unknown';
    setAttribute(station.group, 'data-status', status);
    setText(station.status, STATUS_WORDS[status] || '未知');
    // Only a web address: the station's page, never anything a script runs.
    var remote = typeof s.remote === 'string' && /^https?:\/\//.test(s.remote) ? s.remote : '';
    if (station.own.getAttribute('href') !== remote) station.own.setAttribute('href', remote);
    setHidden(station.own, !remote);
    keepAlarms(station, list(s.alarms), '');
    var keys = full ? Object.keys(station.cabinets) : [];
    keys.forEach(function (key) { station.cabinets[key].seen = false; });
    list(s.cabinets).forEach(function (c) { mergeCabinet(station, name, c); });
    keys.forEach(function (key) {
      var cabinet = station.cabinets[key];
      if (cabinet.seen) return;
      station.lamps.removeChild(cabinet.lamp);
      delete station.cabinets[key];
      if (cabinet.alarms.length) site.alarmsChanged = true;
    });
  }

  function merge(board) {
    var names = board.full ? Object.keys(site.stations) : [];
    names.forEach(function (name) { site.stations[name].seen = false; });
    list(board.stations).forEach(function (s) { mergeStation(s, board.full === true); });
    names.forEach(function (name) {
      if (site.stations[name].seen) return;
      site.parts.stations.removeChild(site.stations[name].group);
      delete site.stations[name];
      site.alarmsChanged = true;
    });
    if (typeof board.version === 'number') site.version = board.version;
    if (site.alarmsChanged) {
      site.alarmsChanged = false;
      showAlarms();
    }
  }

  function alarmKey(entry) {
    return entry.station + '/' + entry.alarm.id;
  }

  function unacked(a) {
    return a.state === 'active_unacked' || a.state === 'cleared_unacked';
  }

  // The alarms of every station: the unseen first, the newest first among them.
  function showAlarms() {
    var all = [];
    Object.keys(site.stations).sort().forEach(function (name) {
      var station = site.stations[name];
      var holders = [station];
      Object.keys(station.cabinets).forEach(function (key) { holders.push(station.cabinets[key]); });
      holders.forEach(function (holder) {
        holder.alarms.forEach(function (entry) {
          all.push({ station: name, shown: station.name.textContent, alarm: entry.alarm,
            cabinet: cabinetName(entry.link, holder.cabinet) });
        });
      });
    });
    all.sort(function (x, y) {
      var a = x.alarm, b = y.alarm;
      var rank = (STATE_RANK[a.state] || 0) - (STATE_RANK[b.state] || 0);
      if (rank) return rank;
      if (a.raised !== b.raised) return String(a.raised) < String(b.raised) ? 1 : -1;
      return x.station < y.station ? -1 : x.station > y.station ? 1 : a.id - b.id;
    });
    site.list = all;
    var listed = {};
    all.forEach(function (entry) { listed[alarmKey(entry)] = true; });
    Object.keys(site.silenced).forEach(function (key) { if (!listed[key]) delete site.silenced[key]; });
    site.rows.show(all.map(function (entry) {
      var a = entry.alarm;
      return {
        key: alarmKey(entry),
        attrs: { 'data-station': entry.station, 'data-id': a.id, 'data-kind': a.kind, 'data-state': a.state },
        texts: [entry.shown, entry.cabinet, KIND_WORDS[a.kind] || a.kind, AlarmList.STATE_WORDS[a.state] || a.state,
          a.raised],
        ack: unacked(a)
      };
    }));
    var count = all.filter(function (entry) { return unacked(entry.alarm); }).length;
    setHidden(site.parts.list, all.length === 0);
    setHidden(site.parts.none, all.length !== 0);
    setText(site.parts.count, count ? count + ' 个报警未确认' : '');
    sound();
  }

  // Any alarm of any station sounding and not silenced here.
  function sound() {
    var kinds = [];
    site.list.forEach(function (entry) {
      if (entry.alarm.sounding === true && !site.silenced[alarmKey(entry)]) kinds.push(KIND_SOUND[entry.alarm.kind]);
    });
    player.play(AlarmList.loudest(kinds));
  }

  function read() {
    if (site.reading) return;
    site.reading = true;
    AlarmList.call('GET', '/site/board?since=' + site.version).then(function (response) {
      if (!response.ok) throw new Error('board: ' + response.status);
      return response.json();
    }).then(function (board) {
      setHidden(site.parts.reach, true);
      merge(board);
    }, function (error) {
      if (window.console) console.error('no board:', error);
      setHidden(site.parts.reach, false);
    }).then(function () { site.reading = false; });
  }

  // What a command's answer says when it was not sent.
  function told(response, what) {
    if (response.ok || response.status === 401) return;
    if (response.status === 403) return say(what === '确认' ? AlarmList.REFUSED_ACK : '操作被拒绝（HTTP 403）。');
    return AlarmList.reason(response).then(function (why) { say(what + '未能发往站点：' + why); });
  }

  function unreachable() {
    say('连接不到站点程序。');
  }

  // The sound stops here at once; the stations silence theirs when the
  // command reaches them.
  function silence() {
    site.list.forEach(function (entry) {
      if (entry.alarm.sounding === true) site.silenced[alarmKey(entry)] = true;
    });
    sound();
    say('');
    AlarmList.call('POST', '/site/silence', {}).then(function (response) { return told(response, '消音'); },
                                                      unreachable);
  }

  function acknowledge(body) {
    say('');
    AlarmList.call('POST', '/site/ack', body).then(function (response) { return told(response, '确认'); },
                                                   unreachable);
  }

  document.addEventListener('DOMContentLoaded', function () {
    var parts = site.parts;
    parts.say = document.querySelector('.say');
    parts.count = document.querySelector('.alarm-count');
    parts.none = document.querySelector('.no-alarms');
    parts.list = document.querySelector('.alarm-list');
    parts.stations = document.querySelector('.stations');
    parts.reach = document.querySelector('.reach');
    site.rows = new AlarmList.Rows(parts.list.querySelector('tbody'), CELLS);
    player.element = document.getElementById('bgwave');
    player.hint = document.querySelector('.sound-hint');
    player.prime();
    document.addEventListener('click', function () { player.resume(); }, true);
    document.querySelector('.thumb-bar .silence').addEventListener('click', silence);
    document.querySelector('.thumb-bar .ack-all').addEventListener('click', function () { acknowledge({ all: true }); });
    parts.list.addEventListener('click', function (e) {
      var button = e.target.closest('button.ack');
      if (!button) return;
      var row = button.closest('tr');
      acknowledge({ station: row.getAttribute('data-station'), id: Number(row.getAttribute('data-id')) });
    });
    parts.none.hidden = false;
    read();
    AlarmList.every(READ_MS, read);
  });
})();
