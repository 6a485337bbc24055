// The alarm list and the alarm sounds, one script for every page that shows
// alarms: the operator page, the station's alarm view for a phone
// (/alarms/view) and the site page. Plain script without a library; it
// defines AlarmList.
var AlarmList = (function () {
  'use strict';

  var STATE_WORDS = {
    active_unacked: '报警未确认',
    active_acked: '报警已确认',
    cleared_unacked: '已恢复未确认'
  };

  // Smoke has a sound of its own; over-temperature and a PLC or link gone
  // quiet ('comm') share the other. Relative to the page's `root`.
  var SOUND = { smoke: 'snd/153.wav', hightemp: 'snd/154.wav', comm: 'snd/154.wav' };
  var ORDER = ['smoke', 'hightemp', 'comm'];

  // The sound for alarms of these kinds ('smoke', 'hightemp', 'comm'; others
  // and null are left out): smoke before over-temperature before
  // communication; null for none.
  function loudest(kinds) {
    for (var n = 0; n < ORDER.length; n++) {
      if (kinds.indexOf(ORDER[n]) >= 0) return ORDER[n];
    }
    return null;
  }

  // The alarm sound loops in an <audio> element (`element`). A browser that
  // refuses to play before the user has touched the page must not leave a
  // smoke alarm silent: the page then shows `hint` and starts the sound at
  // the next click (resume, on every click before the click's own handler).
  function Player(root) {
    this.root = root || '';
    this.element = null;
    this.hint = null;
  }

  // Plays the sound for `kind` ('smoke', 'hightemp', 'comm'), or stops for null.
  Player.prototype.play = function (kind) {
    if (!SOUND.hasOwnProperty(kind)) return this.stop();
    var address = this.root + SOUND[kind];
    if (this.element.getAttribute('src') === address) return;
    this.element.setAttribute('src', address);
    this.start();
  };

  Player.prototype.stop = function () {
    this.hint.hidden = true;
    if (!this.element.hasAttribute('src')) return;
    this.element.pause();
    this.element.removeAttribute('src');
    this.element.load();
  };

  Player.prototype.start = function () {
    var hint = this.hint;
    var playing = this.element.play();
    if (!playing || !playing.then) return;
    playing.then(function () {
      hint.hidden = true;
    }, function (error) {
      if (error && error.name === 'NotAllowedError') hint.hidden = false;
    });
  };

  Player.prototype.resume = function () {
    if (this.element.hasAttribute('src') && this.element.paused) this.start();
  };

  // A page that has never played a sound may not load one while it is
  // hidden: the browser puts that off until the window shows again, which
  // would keep an alarm raised while the window is minimised silent. The
  // alarm once through, muted, at load, counts as played.
  Player.prototype.prime = function () {
    var sound = new Audio(this.root + SOUND.smoke);
    sound.muted = true;
    var playing = sound.play();
    if (playing && playing.catch) playing.catch(function () {});
  };

  // A table body whose rows follow a list, changed in place and keyed: a
  // row and its button stay the same elements while their alarm stands, so
  // that a click pressed before a read and released after it still lands on
  // them. Each row has `cells` cells, the last for the "确认" button.
  function Rows(body, cells) {
    this.body = body;
    this.cells = cells;
    this.rows = {};  // by key
  }

  // `items` in the order shown, each {key, attrs: {name: value}, texts:
  // [the cells' texts but the last], ack: whether it has the button}.
  Rows.prototype.show = function (items) {
    var body = this.body;
    var rows = this.rows;
    var listed = {};
    items.forEach(function (item) { listed[item.key] = true; });
    Object.keys(rows).forEach(function (key) {
      if (listed[key]) return;
      body.removeChild(rows[key]);
      delete rows[key];
    });
    // Rows already in the list's order stay where they are.
    var next = body.firstChild;
    var cells = this.cells;
    items.forEach(function (item) {
      var row = rows[item.key] || (rows[item.key] = newRow(cells));
      fillRow(row, item);
      if (row === next) next = next.nextSibling;
      else body.insertBefore(row, next);
    });
  };

  function newRow(cells) {
    var row = document.createElement('tr');
    for (var n = 0; n < cells; n++) row.appendChild(document.createElement('td'));
    return row;
  }

  function setText(element, text) {
    if (element.textContent !== text) element.textContent = text;
  }

  function fillRow(row, item) {
    Object.keys(item.attrs).forEach(function (name) {
      var value = String(item.attrs[name]);
      if (row.getAttribute(name) !== value) row.setAttribute(name, value);
    });
    var cells = row.children;
    item.texts.forEach(function (text, n) { setText(cells[n], text == null ? '' : String(text)); });
    var action = cells[cells.length - 1];
    var button = action.firstChild;
    if (item.ack && !button) {
      button = document.createElement('button');
      button.type = 'button';
      button.className = 'ack';
      button.textContent = '确认';
      action.appendChild(button);
    } else if (!item.ack && button) {
      action.removeChild(button);
    }
  }

  // Calls `tick` every `ms`. The browser may slow the timers of a
  // hidden or minimised page to one wake-up a minute; a worker's timer keeps
  // its pace, and its messages reach the page at once. Should no worker
  // start, the page's own timer does the work.
  function every(ms, tick) {
    try {
      var source = 'setInterval(function () { postMessage(0); }, ' + Number(ms) + ');';
      var worker = new Worker(URL.createObjectURL(new Blob([source], { type: 'text/javascript' })));
      worker.onmessage = function () { tick(); };
    } catch (error) {
      if (window.console) console.error('no worker for the ticks:', error);
      setInterval(tick, ms);
    }
  }

  // Local time of `ms` as the lists show it; '' for none.
  function time(ms) {
    if (typeof ms !== 'number') return '';
    var d = new Date(ms);
    function two(n) { return (n < 10 ? '0' : '') + n; }
    return d.getFullYear() + '-' + two(d.getMonth() + 1) + '-' + two(d.getDate()) + ' ' +
      two(d.getHours()) + ':' + two(d.getMinutes()) + ':' + two(d.getSeconds());
  }

  // The login, to come back to this page once logged in.
  function toLogin() {
    window.location.assign('/login?to=' + encodeURIComponent(location.pathname + location.search));
  }

  // A call of the page's: the call header, JSON body; a session that has
  // ended sends the browser to the login. Resolves to the response.
  function call(method, path, body) {
    var request = {
      method: method,
      credentials: 'same-origin',
      cache: 'no-store',
      headers: { 'X-Tarnplc-Call': '1' }
    };
    if (method === 'POST') {
      request.headers['Content-Type'] = 'application/json';
      request.body = body === undefined ? '' : JSON.stringify(body);
    }
    return fetch(path, request).then(function (response) {
      if (response.status === 401) toLogin();
      return response;
    });
  }

  // What the server said besides the status: a JSON answer's "error", or its text.
  function reason(response) {
    return response.text().then(function (text) {
      try {
        var answer = JSON.parse(text);
        if (answer && typeof answer.error === 'string') return answer.error;
      } catch (e) {}
      return text.trim() || 'HTTP ' + response.status;
    }, function () { return 'HTTP ' + response.status; });
  }

  return {
    STATE_WORDS: STATE_WORDS,
    REFUSED_ACK: '权限不足：确认报警需要操作员权限。',
    loudest: loudest,
    Player: Player,
    Rows: Rows,
    every: every,
    time: time,
    toLogin: toLogin,
    call: call,
    reason: reason
  };
})();
