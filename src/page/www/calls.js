// Operator page: the calls to the program, the queue that runs them one at a
// time, the command texts and the reading of replies. The page's scripts share
// the one namespace object made here; they are plain files loaded in order
// (calls.js, live.js, strip.js, alarms.js, forms.js, app.js, after the
// shared alarm_list.js) and wired together at load by app.js.
//
// Every command goes through one queue: one command at a time, in the order the
// operator asked for them, each reply handled before the next command is sent.
// The calls themselves are asynchronous, so the page stays alive while a silent
// slave holds a poll for many seconds; a click made meanwhile waits its turn.
// A call that fails at the HTTP level means the program itself is out of
// reach: the page then says so and stops showing the cabinet as known.
var tarnplc = {};

(function ($, page) {
  'use strict';

  // Pictures and sounds, named by their numbers (see art/build.mjs).
  page.PICTURE = {
    noAlarm: 'img/136.png',
    communicating: 'img/138.png',
    notCommunicating: 'img/139.png',
    outputOff: 'img/140.png',
    outputOn: 'img/141.png',
    alarm: 'img/142.png',
    estopAtRest: 'img/143.png',
    manual: 'img/147.png',
    automatic: 'img/148.png',
    unknown: 'img/151.png',
    estopHeld: 'img/152.png',
    commUnknown: 'img/comm-unknown.png'
  };

  // ---- the call to the program and the command queue ----

  // The program could not be reached, or refused the call as forged (403: it
  // has restarted with a new key, which only its own launch hands to a page).
  function Unreachable(restarted) {
    this.restarted = restarted;
  }

  // Resolves to the reply text ('' when the reply is null); rejects with
  // Unreachable when the call fails at the HTTP level, so that no handler
  // takes the failure for a reply.
  page.call = function (text) {
    return fetch('/call', {
      method: 'POST',
      credentials: 'same-origin',
      cache: 'no-store',
      headers: { 'X-Tarnplc-Call': '1', 'Content-Type': 'text/plain; charset=utf-8' },
      body: text
    }).then(function (response) {
      // A logged-in account's session has ended: log in again.
      if (response.status === 401) AlarmList.toLogin();
      if (!response.ok) throw new Unreachable(response.status === 403);
      return response.json();
    }).then(function (answer) {
      reach.found();
      (answer.notices || []).forEach(function (notice) { window.alert(notice); });
      return answer.reply == null ? '' : String(answer.reply);
    }, function (error) {
      if (window.console) console.error('call failed:', error);
      var failure = error instanceof Unreachable ? error : new Unreachable(false);
      reach.lost(failure.restarted);
      throw failure;
    });
  };

  // The banner over the page while the program cannot be reached. Once the
  // program has refused this page's key, only opening the page again from the
  // program helps, whatever the later calls meet.
  var reach = page.reach = {
    banner: null,
    restarted: false,
    lost: function (restarted) {
      this.restarted = this.restarted || restarted;
      this.banner.text(this.restarted
        ? '控制程序已重新启动，本页面已失效：请从控制程序重新打开页面。'
        : '连接不到控制程序，页面上的状态不再更新：请检查控制程序是否仍在运行。');
      this.banner.prop('hidden', false);
      for (var n = 1; n <= 8; n++) $('#img_y' + n).attr('src', page.PICTURE.unknown);
      $('#img_smoke, #img_hightemp_alarm').attr('src', page.PICTURE.unknown);
      $('#img_comm').attr('src', page.PICTURE.commUnknown);
    },
    found: function () {
      this.banner.prop('hidden', true);
    }
  };

  var queue = [];
  var running = false;
  var busyCursor = null;

  page.enqueue = function (task) {
    queue.push(task);
    if (!running) runNext();
  };

  // Whether a command is under way or waiting.
  page.busy = function () {
    return running;
  };

  function runNext() {
    var task = queue.shift();
    if (!task) {
      running = false;
      clearTimeout(busyCursor);
      $('body').removeClass('busy');
      return;
    }
    running = true;
    // Only a command that takes noticeably long shows the busy cursor.
    clearTimeout(busyCursor);
    busyCursor = setTimeout(function () { $('body').addClass('busy'); }, 400);
    Promise.resolve().then(task).catch(function (error) {
      // An unreachable program is on the banner already.
      if (!(error instanceof Unreachable) && window.console) console.error(error);
    }).then(runNext);
  }

  // ---- replies ----

  page.parse = function (reply) {
    try {
      return { json: true, obj: JSON.parse(reply) };
    } catch (e) {
      return { json: false, obj: null };
    }
  };

  var member = page.member = function (obj, name) {
    return obj !== null && typeof obj === 'object' && Object.prototype.hasOwnProperty.call(obj, name)
      ? obj[name] : undefined;
  };

  page.has = function (obj, name) {
    return member(obj, name) !== undefined;
  };

  // "op" and "res" are compared as text.
  page.succeeded = function (obj, op, res) {
    return String(member(obj, 'op')) === op && String(member(obj, 'res')) === res;
  };

  // A status value counts as 1 or 0 as a number and also as the text "1" or "0".
  page.is = function (value, n) {
    return value === n || value === String(n);
  };

  page.shown = function (value) {
    return value === null || value === undefined ? '' : String(value);
  };

  page.say = function (text) {
    $('#status').text(text);
  };

  // ---- command texts ----
  // Written member by member: numbers as the raw text of their source, so that
  // an empty number source gives text that is not JSON, which the program
  // answers with its parse error. Strings are JSON strings: a port name such
  // as \\.\COM12 must reach the program as it reads, and a name without
  // backslash, quote or control character is written exactly as it reads
  // (non-ASCII text stays as it is).

  page.command = function (name, members) {
    var text = '{"cmd":"' + name + '"';
    members.forEach(function (m) { text += ',"' + m[0] + '":' + m[1]; });
    return text + '}';
  };

  var quoted = page.quoted = function (text) {
    return JSON.stringify(String(text));
  };

  function selected(id) {
    return $('#' + id + ' option:selected');
  }

  var selectedValue = page.selectedValue = function (id) {
    var option = selected(id);
    return option.length ? String(option.val()) : '';
  };

  var selectedText = page.selectedText = function (id) {
    var option = selected(id);
    return option.length ? option.text() : '';
  };

  page.field = function (id) {
    return $('#' + id).val();
  };

  var protocolText = page.protocolText = function () { return selectedText('protocol_sel'); };
  var deviceValue = page.deviceValue = function () { return selectedValue('devid_sel'); };

  // The selected protocol and device, as most device commands begin.
  page.target = function () {
    return [['protocol', quoted(protocolText())], ['slave_id', deviceValue()]];
  };
})(jQuery, tarnplc);
