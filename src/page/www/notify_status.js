// Operator page: the banner of notifications that keep failing. Looks at the
// program's outbox every few seconds; the banner stays while a message keeps
// failing or one was given up since its channel last delivered one. It lies
// over the page's top bar, so a click puts it away until the failures change.
(function () {
  'use strict';

  var LOOK_MS = 5000;
  var banner = document.querySelector('.banners .notify-failed');
  if (!banner) return;
  banner.style.cssText = 'padding:8px;background:#ffcdd2;color:#b71c1c;border-bottom:3px solid #d32f2f;' +
    'font-size:20px;font-weight:bold;text-align:center;cursor:pointer';
  banner.title = '点击关闭';
  var shown = '';      // the failures the banner tells
  var putAway = '';   // the failures the operator put away
  banner.addEventListener('click', function () {
    putAway = shown;
    banner.hidden = true;
  });

  function show(status) {
    shown = status && status.failing ? status.failing + '\n' + status.answer : '';
    if (!shown || shown === putAway) {
      banner.hidden = true;
      return;
    }
    banner.textContent = '通知发送失败：' + status.answer + '（' + status.failing +
      '条通知未能送达，请检查通知设置）';
    banner.hidden = false;
  }

  function look() {
    fetch('/alarms/notify', {
      credentials: 'same-origin',
      cache: 'no-store',
      headers: { 'X-Tarnplc-Call': '1' }
    }).then(function (response) {
      // A program without a history has no outbox: nothing to show.
      return response.ok ? response.json() : null;
    }).then(show, function () {
      // The program out of reach is the other banner's to say.
    }).then(function () {
      setTimeout(look, LOOK_MS);
    });
  }

  look();
})();
