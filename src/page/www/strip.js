// Operator page: the strip of cabinet lamps. While the serial link is open the
// program watches every declared cabinet on the RS-485 line for its alarms and
// whether it answers (GET /watch) in the line time each poll leaves. The page
// reads that at each tick, after the last poll and its checks and before the
// next poll, beside the command queue: it is no command and must not hold one
// up, nor wait for a slow one. An alarm
// in a cabinet not shown lights its lamp, sounds and is named in the message
// line; the shown cabinet's own lamps and sound come from its poll as before.
(function ($, page) {
  'use strict';

  var STATE_WORDS = {
    normal: '正常',
    smoke: '烟雾报警',
    hightemp: '超温报警',
    both: '烟雾报警 超温报警',
    silent: '无应答',
    unknown: '未知'
  };

  var strip = page.strip = {
    element: null,
    reading: false,
    said: ''  // the alarms last named in the message line
  };

  function shownCabinet() {
    return Number(page.deviceValue());
  }

  // One read at a time: a slow answer is not asked for twice.
  strip.read = function () {
    if (strip.reading) return;
    if (!page.serialOpen()) return strip.hide();
    strip.reading = true;
    fetch('/watch', {
      credentials: 'same-origin',
      cache: 'no-store',
      headers: { 'X-Tarnplc-Call': '1' }
    }).then(function (response) {
      if (!response.ok) throw new Error('watch: ' + response.status);
      return response.json();
    }).then(show).catch(function (error) {
      if (window.console) console.error('no watch:', error);
      strip.hide();
    }).then(function () { strip.reading = false; });
  };

  // The strip goes away with the serial link or the watch; the alarms it knew
  // of are forgotten, while the sound is left to the next poll, as the
  // shown cabinet's sound is when the link closes.
  strip.hide = function () {
    strip.element.prop('hidden', true).empty();
    page.alarm.alarms.others = null;
    strip.said = '';
  };

  function states(watch) {
    var byId = {};
    var cabinets = page.member(watch, 'cabinets');
    if (page.member(watch, 'active') === true && $.isArray(cabinets)) {
      cabinets.forEach(function (c) { byId[page.member(c, 'id')] = String(page.member(c, 'state')); });
    }
    var count = Number(page.selectedValue('devqty_sel')) || 0;
    var list = [];
    for (var n = 1; n <= count; n++) {
      list.push({ id: n, state: STATE_WORDS.hasOwnProperty(byId[n]) ? byId[n] : 'unknown' });
    }
    return list;
  }

  function show(watch) {
    if (!page.serialOpen()) return strip.hide();
    var list = states(watch);
    var shown = shownCabinet();
    strip.element.empty().prop('hidden', false);
    list.forEach(function (c) {
      strip.element.append($('<span class="cabinet">')
        .attr({ 'data-cabinet': c.id, 'data-state': c.state, title: c.id + '号柜 ' + STATE_WORDS[c.state] })
        .toggleClass('shown', c.id === shown)
        .text(c.id));
    });
    warn(list.filter(function (c) { return c.id !== shown; }));
    page.alarms.blinkStrip();
  }

  // The alarms of the cabinets not shown: the sound, and the message line
  // when a new one stands, kept current while it still shows them.
  function warn(others) {
    var words = [];
    var smoke = false, hot = false;
    others.forEach(function (c) {
      if (c.state === 'smoke' || c.state === 'both') {
        smoke = true;
        words.push(c.id + '号柜 ' + STATE_WORDS.smoke);
      }
      if (c.state === 'hightemp' || c.state === 'both') {
        hot = true;
        words.push(c.id + '号柜 ' + STATE_WORDS.hightemp);
      }
    });
    page.alarm.sound('others', smoke ? 'smoke' : hot ? 'hightemp' : null);
    var before = strip.said ? strip.said.split('，') : [];
    var text = words.join('，');
    var fresh = words.some(function (w) { return before.indexOf(w) < 0; });
    if (fresh || (text !== strip.said && $('#status').text() === strip.said)) page.say(text);
    strip.said = text;
  }

  // A click on a lamp shows that cabinet, as choosing it in the device list does.
  strip.choose = function () {
    $('#devid_sel').val(String($(this).attr('data-cabinet'))).trigger('change');
    var shown = shownCabinet();
    strip.element.children().each(function () {
      $(this).toggleClass('shown', Number($(this).attr('data-cabinet')) === shown);
    });
  };
})(jQuery, tarnplc);
