// Operator page: the live status, polled once a second while a link is open,
// shown in lamps and texts, with the alarm sounds.
(function ($, page) {
  'use strict';

  var PICTURE = page.PICTURE;
  var CLOCK_KEYS = ['year', 'month', 'mday', 'hour', 'min', 'sec', 'wday'];
  var MEASUREMENT_KEYS = ['temp', 'humi', 'volt_u', 'volt_v', 'volt_w',
                          'curr_u', 'curr_v', 'curr_w', 'power'];

  var pollBusy = 0;

  // One poll, unless no link is open or the previous one is still under way.
  // A command waiting in the queue comes first; the next tick polls again.
  page.tick = function () {
    page.alarms.read();
    if (!page.linkOpen()) return;
    page.strip.read();
    if (pollBusy === 1 || page.busy()) return;
    pollBusy = 1;
    page.enqueue(function () {
      return page.call(page.command('get_data', page.target()))
        .then(function (reply) {
          var r = page.parse(reply);
          if (!r.json) page.say('数据错误！');
          else showStatus(r.obj);
          // What the poll raised or cleared is on the program's board now.
          page.alarms.read();
        })
        .then(function () { pollBusy = 0; }, function (error) { pollBusy = 0; throw error; });
    });
  };

  // The poll's clock: a worker's, which keeps its pace in a hidden page
  // (alarm_list.js).
  page.startTicks = function (tick) {
    AlarmList.every(1000, tick);
  };

  function lamp(id, value, on, off, other) {
    $('#' + id).attr('src', page.is(value, 1) ? on : page.is(value, 0) ? off : other);
  }

  function showStatus(obj) {
    var member = page.member, is = page.is;
    for (var n = 1; n <= 8; n++) {
      lamp('img_y' + n, member(obj, 'Y' + n), PICTURE.outputOn, PICTURE.outputOff, PICTURE.unknown);
    }
    CLOCK_KEYS.concat(MEASUREMENT_KEYS).forEach(function (key) {
      if (page.has(obj, key)) $('#' + key).text(page.shown(member(obj, key)));
    });
    var smoke = member(obj, 'smoke'), hot = member(obj, 'hightemp_alarm');
    $('#img_comm').attr('src', is(member(obj, 'comm'), 1) ? PICTURE.communicating : PICTURE.notCommunicating);
    $('#img_smoke').attr('src', is(smoke, 1) ? PICTURE.alarm : PICTURE.noAlarm);
    $('#img_hightemp_alarm').attr('src', is(hot, 1) ? PICTURE.alarm : PICTURE.noAlarm);
    alarm.sound('shown', is(smoke, 1) ? 'smoke' : is(hot, 1) ? 'hightemp' : null);
    $('#img_automanual').attr('src', is(member(obj, 'automanual'), 1) ? PICTURE.automatic : PICTURE.manual);
    $('#remote_mode').prop('checked', is(member(obj, 'mode'), 1));
    $('#tmr_en').prop('checked', is(member(obj, 'tmr_en'), 1));
  }

  // The alarm sound (alarm_list.js's player, on the background-sound element).
  // The shown cabinet's poll and the watch of the others on the line (strip.js)
  // each name the alarm they see, 'smoke', 'hightemp' or null; one sound
  // serves both, smoke first, and stops only when neither has an alarm.
  // Once the program's alarm board answers (alarms.js) it speaks for the
  // cabinets it watches: its sound ('comm', a PLC or link gone quiet, shares
  // the over-temperature one) stands beside the shown cabinet's, and the
  // shown cabinet's alarm is held quiet while the board has it silenced or
  // acknowledged.
  var player = new AlarmList.Player('');
  var alarm = page.alarm = {
    player: player,    // its element and hint set at load (app.js)
    alarms: { shown: null, others: null },
    board: undefined,  // the board's sound, null for none; undefined while unknown
    quiet: {},         // the shown cabinet's alarms the board holds quiet, by kind
    sound: function (source, kind) {
      this.alarms[source] = kind;
      this.update();
    },
    fromBoard: function (kind, quiet) {
      this.board = kind;
      this.quiet = quiet || {};
      this.update();
    },
    update: function () {
      var shown = this.alarms.shown;
      var standing = this.board === undefined ? [shown, this.alarms.others]
        : [this.board, this.quiet[shown] ? null : shown];
      player.play(AlarmList.loudest(standing));
    },
    // Runs on every click, before the click's own handler.
    resume: function () {
      player.resume();
    }
  };
})(jQuery, tarnplc);
